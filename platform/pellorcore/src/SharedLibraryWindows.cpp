/*
 * Loads a plug-in DLL on Windows, owns its handle and looks up its exports. open() widens the
 * UTF-8 path, loads by bare name or by full path, and either returns an object holding the handle
 * or throws LoadError with the system's reason. The destructor or a move assignment unloads the
 * handle; a moved-from object holds null, which both of them and symbol() check for. Addresses
 * from symbol() point into the module, so they must not be used after the unload.
 */
#include <windows.h>

#include <climits>
#include <string>
#include <utility>

#include "SharedLibrary.hpp"
#include "pellorcore/Errors.hpp"

namespace pellorcore {
namespace detail {
namespace {

// Plug-in paths arrive as UTF-8; the wide calls are the only ones that take
// every name Windows can hold.
bool widen(const std::string& utf8, std::wstring& wide) {
    wide.clear();
    // The upper bound keeps the cast to int below from overflowing.
    if (utf8.empty() || utf8.size() > INT_MAX) {
        return false;
    }
    const int length = static_cast<int>(utf8.size());
    // This call only measures. Given an explicit length, it counts no terminator: the 6 bytes of
    // "é.dll" give 5. Malformed UTF-8 fails here instead of being replaced, which would name
    // another file.
    const int needed = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (needed <= 0) {
        return false;
    }
    wide.resize(static_cast<std::size_t>(needed));
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, &wide[0], needed) == needed;
}

std::string narrow(const wchar_t* wide, int length) {
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return std::string();
    }
    std::string out(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, length, &out[0], needed, nullptr, nullptr);
    return out;
}

std::string systemReason(DWORD code) {
    wchar_t* text = nullptr;
    // The system allocates the text and stores its address in `text`, hence the cast and the
    // LocalFree below. No arguments are passed, so inserts such as %1 must stay unexpanded.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason;
    if (length > 0 && text != nullptr) {
        reason = narrow(text, static_cast<int>(length));
        // System messages usually end in a full stop and a line break: "Access is denied.\r\n"
        // with code 5 becomes "Access is denied (5)".
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' ||
                                   reason.back() == '.')) {
            reason.pop_back();
        }
    }
    if (text != nullptr) {
        ::LocalFree(text);
    }
    if (reason.empty()) {
        reason = "system error " + std::to_string(code);
    }
    return reason + " (" + std::to_string(code) + ")";
}

[[noreturn]] void fail(const std::string& path, const std::string& reason) {
    throw LoadError("cannot load plug-in '" + path + "': " + reason);
}

}  // namespace

SharedLibrary SharedLibrary::open(const std::string& path) {
    std::wstring wide;
    if (!widen(path, wide)) {
        fail(path, "the path is empty or not UTF-8");
    }
    // A missing dependency must come back as an error, not as a message box.
    DWORD previousMode = 0;
    const bool modeSet = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode) != 0;

    HMODULE handle = nullptr;
    // Filled right after the call that failed, because restoring the error mode below may change
    // the thread's last error.
    DWORD error = 0;
    if (wide.find_first_of(L"\\/") == std::wstring::npos) {
        // A bare name: the system's search path applies, as with dlopen.
        handle = ::LoadLibraryW(wide.c_str());
        if (handle == nullptr) error = ::GetLastError();
    } else {
        // With an absolute path and LOAD_WITH_ALTERED_SEARCH_PATH the loader
        // looks for the plug-in's own DLLs in the plug-in's folder first.
        const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
        std::wstring full(needed, L'\0');
        const DWORD written = needed > 0 ? ::GetFullPathNameW(wide.c_str(), needed, &full[0], nullptr) : 0;
        // The measuring call counts the terminator, a successful one does not: for C:\p\a.dll
        // `needed` is 11 and `written` 10. A result of `needed` or more means the path did not
        // fit.
        if (written == 0 || written >= needed) {
            error = ::GetLastError();
        } else {
            full.resize(written);
            handle = ::LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
            if (handle == nullptr) error = ::GetLastError();
        }
    }

    // Restored before fail() can throw, so the host's thread gets its own mode back on either
    // outcome.
    if (modeSet) {
        ::SetThreadErrorMode(previousMode, nullptr);
    }
    if (handle == nullptr) {
        fail(path, systemReason(error));
    }
    return SharedLibrary(handle, path);
}

SharedLibrary::SharedLibrary(void* handle, std::string path) noexcept : handle_(handle), path_(std::move(path)) {}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    // Without this check a self-move would free the library and keep its dead handle.
    if (this != &other) {
        if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

SharedLibrary::~SharedLibrary() {
    if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

void* SharedLibrary::symbol(const char* name) const noexcept {
    if (handle_ == nullptr) {
        return nullptr;
    }
    // GetProcAddress hands back a function pointer type; the caller casts it
    // to the entry point's own type.
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace detail
}  // namespace pellorcore
