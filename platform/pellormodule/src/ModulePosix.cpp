/*
 * Loads shared objects through dlopen, looks up their symbols, and finds the folder of a loaded
 * module from an address inside it. Failures to load or to locate are thrown as LoadError, while a
 * missing symbol is just null.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "pellormodule/Module.hpp"

namespace pellormodule {

Module Module::open(const std::string& path, Binding binding) {
    // RTLD_LOCAL: the module's symbols stay its own.
    const int mode = (binding == Binding::Lazy ? RTLD_LAZY : RTLD_NOW) | RTLD_LOCAL;
    // Clears any earlier error, so that the one read below belongs to this dlopen.
    dlerror();
    void* handle = dlopen(path.c_str(), mode);
    if (handle == nullptr) {
        const char* reason = dlerror();
        throw LoadError(path, reason != nullptr ? reason : "unknown reason");
    }
    return Module(handle, path);
}

void Module::unload(void* handle) noexcept { dlclose(handle); }

void* Module::symbol(const char* name) const noexcept {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

std::string folderOf(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || *info.dli_fname == '\0') {
        throw LoadError("the system does not say which module holds the address");
    }
    // dli_fname is the name the module was loaded by, relative or not.
    std::string file = info.dli_fname;
    if (file.front() != '/') {
        std::vector<char> cwd(4096);
        // ERANGE means the buffer is too small: 4096 bytes become 8192, and so on. Other errors
        // end the search.
        while (getcwd(cwd.data(), cwd.size()) == nullptr) {
            if (errno != ERANGE) {
                throw LoadError("cannot resolve '" + file + "': " + std::strerror(errno));
            }
            cwd.resize(cwd.size() * 2);
        }
        file = std::string(cwd.data()) + "/" + file;
    }
    // The path is absolute by now, so a slash is found: "/opt/p/a.so" gives "/opt/p", and "/a.so"
    // gives "/" rather than an empty string.
    const std::size_t slash = file.find_last_of('/');
    return slash == 0 ? std::string("/") : file.substr(0, slash);
}

std::string pathIn(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace pellormodule
