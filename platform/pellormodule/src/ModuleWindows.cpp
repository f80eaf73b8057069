#include <windows.h>

#include <climits>
#include <string>

#include "pellormodule/Module.hpp"

namespace pellormodule {
namespace {

// Paths arrive as UTF-8; the wide calls are the only ones that take every
// name Windows can hold.
bool widen(const std::string& utf8, std::wstring& wide) {
    wide.clear();
    if (utf8.empty() || utf8.size() > INT_MAX) return false;
    const int length = static_cast<int>(utf8.size());
    const int needed = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (needed <= 0) return false;
    wide.resize(static_cast<std::size_t>(needed));
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, &wide[0], needed) == needed;
}

std::string narrow(const wchar_t* wide, int length) {
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return std::string();
    std::string out(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, length, &out[0], needed, nullptr, nullptr);
    return out;
}

std::string systemReason(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason;
    if (length > 0 && text != nullptr) {
        reason = narrow(text, static_cast<int>(length));
        while (!reason.empty() &&
               (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' || reason.back() == '.')) {
            reason.pop_back();
        }
    }
    if (text != nullptr) ::LocalFree(text);
    if (reason.empty()) reason = "system error " + std::to_string(code);
    return reason + " (" + std::to_string(code) + ")";
}

}  // namespace

Module Module::open(const std::string& path, Binding /*binding*/) {
    // LoadLibrary binds every import at load: there is no lazy binding to choose.
    std::wstring wide;
    if (!widen(path, wide)) throw LoadError(path, "the path is empty or not UTF-8");
    // A missing dependency must come back as an error, not as a message box.
    DWORD previousMode = 0;
    const bool modeSet = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode) != 0;

    HMODULE handle = nullptr;
    DWORD error = 0;
    if (wide.find_first_of(L"\\/") == std::wstring::npos) {
        // A bare name: the system's search path applies, as with dlopen.
        handle = ::LoadLibraryW(wide.c_str());
        if (handle == nullptr) error = ::GetLastError();
    } else {
        // With an absolute path and LOAD_WITH_ALTERED_SEARCH_PATH the loader
        // looks for the module's own DLLs in the module's folder first.
        const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
        std::wstring full(needed, L'\0');
        const DWORD written = needed > 0 ? ::GetFullPathNameW(wide.c_str(), needed, &full[0], nullptr) : 0;
        if (written == 0 || written >= needed) {
            error = ::GetLastError();
        } else {
            full.resize(written);
            handle = ::LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
            if (handle == nullptr) error = ::GetLastError();
        }
    }
    if (modeSet) ::SetThreadErrorMode(previousMode, nullptr);
    if (handle == nullptr) throw LoadError(path, systemReason(error));
    return Module(handle, path);
}

void Module::unload(void* handle) noexcept { ::FreeLibrary(static_cast<HMODULE>(handle)); }

void* Module::symbol(const char* name) const noexcept {
    if (handle_ == nullptr) return nullptr;
    // GetProcAddress hands back a function pointer type; the caller casts it
    // to the entry point's own type.
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::string folderOf(const void* address) {
    // UNCHANGED_REFCOUNT: a look-up, not a second load of the module.
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(address), &module)) {
        throw LoadError("the system does not say which module holds the address: " +
                        systemReason(::GetLastError()));
    }
    // GetModuleFileNameW truncates silently: grow until the name fits.
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(module, &name[0], static_cast<DWORD>(name.size()));
        if (length == 0) throw LoadError("cannot name the module: " + systemReason(::GetLastError()));
        if (length < name.size()) {
            name.resize(length);
            break;
        }
        if (name.size() >= 32768) throw LoadError("the module's path is longer than Windows allows");
        name.resize(name.size() * 2);
    }
    const std::size_t separator = name.find_last_of(L"\\/");
    if (separator == std::wstring::npos) {
        throw LoadError("the module's path has no folder: " + narrow(name.c_str(), static_cast<int>(name.size())));
    }
    return narrow(name.c_str(), static_cast<int>(separator));
}

std::string pathIn(const std::string& folder, const std::string& name) {
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) return folder + name;
    return folder + "\\" + name;
}

}  // namespace pellormodule
