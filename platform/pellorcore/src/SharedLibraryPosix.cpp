#include <dlfcn.h>

#include <utility>

#include "SharedLibrary.hpp"
#include "pellorcore/Errors.hpp"

namespace pellorcore {
namespace detail {

SharedLibrary SharedLibrary::open(const std::string& path) {
    // RTLD_LOCAL: plug-ins built from the same SDK must not resolve each
    // other's symbols; RTLD_NOW: a missing dependency fails here, not later
    // on a worker thread.
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        throw LoadError("cannot load plug-in '" + path + "': " + (reason != nullptr ? reason : "unknown reason"));
    }
    return SharedLibrary(handle, path);
}

SharedLibrary::SharedLibrary(void* handle, std::string path) noexcept : handle_(handle), path_(std::move(path)) {}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

SharedLibrary::~SharedLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

void* SharedLibrary::symbol(const char* name) const noexcept {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

}  // namespace detail
}  // namespace pellorcore
