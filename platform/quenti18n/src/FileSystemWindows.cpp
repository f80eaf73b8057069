#if defined(_WIN32)
#include <windows.h>

#include <cstdint>
#include <string>

#include "PathRules.hpp"
#include "tolv/filesystem.hpp"

namespace tolv {
namespace filesystem {

bool exists(const std::u16string& path) {
    // A NUL would end the name early and test some other file.
    if (path.empty() || path.find(u'\0') != std::u16string::npos) {
        return false;
    }
    try {
        // Windows names are UTF-16 already and are used as they are.
        const std::wstring name(path.begin(), path.end());
        return ::GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
    } catch (...) {
        return false;
    }
}

file_kind kind_of(const std::u16string& path) {
    if (path.empty() || path.find(u'\0') != std::u16string::npos) return file_kind::none;
    try {
        // "\\.\pipe\x", "\\.\COM1": the device namespace holds no files.
        // Opening one to ask would connect to the pipe, so the name decides.
        if (path.size() >= 4 && detail::is_separator(path[0]) && detail::is_separator(path[1]) && path[2] == u'.' &&
            detail::is_separator(path[3])) {
            const std::u16string rest = path.substr(4);
            return rest.size() >= 5 && (rest[0] == u'p' || rest[0] == u'P') && detail::is_separator(rest[4])
                       ? file_kind::fifo
                       : file_kind::character_device;
        }
        const std::wstring name(path.begin(), path.end());
        const DWORD attributes = ::GetFileAttributesW(name.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return file_kind::none;
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return file_kind::directory;
        // The reserved names (NUL, CON, COM1 ...) are devices in every folder.
        std::u16string base = detail::extract_filename(detail::make_native_form(path, false));
        const std::size_t dot = base.find(u'.');
        if (dot != std::u16string::npos) base.resize(dot);
        for (char16_t& c : base)
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        static const char16_t* const reserved[] = {u"NUL", u"CON", u"AUX", u"PRN", u"CONIN$", u"CONOUT$"};
        for (const char16_t* r : reserved)
            if (base == r) return file_kind::character_device;
        if (base.size() == 4 && (base.compare(0, 3, u"COM") == 0 || base.compare(0, 3, u"LPT") == 0) &&
            base[3] >= u'1' && base[3] <= u'9')
            return file_kind::character_device;
        return file_kind::regular;
    } catch (...) {
        return file_kind::none;
    }
}

file_lock::~file_lock() { release(); }

// Not a lock on the file itself: the audio device replaces an MPEG-4 file by
// its remuxed copy at close, which Windows refuses while another handle has
// the file open. A named semaphore of one count per full path, lower case,
// does the same for every process of the session; it has no owning thread,
// so a writer may close on another thread than it opened on, and it goes
// with the last handle when its holder dies.
file_lock::outcome file_lock::lock(const std::u16string& path, std::string& reason) noexcept {
    release();
    try {
        if (path.empty() || path.find(u'\0') != std::u16string::npos) {
            reason = "the name cannot be a file's";
            return outcome::failed;
        }
        const std::wstring name(path.begin(), path.end());
        std::wstring full(32768, L'\0');
        const DWORD length = ::GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
        if (length == 0 || length >= full.size()) {
            reason = "the system gives no full path for it (error " + std::to_string(::GetLastError()) + ")";
            return outcome::failed;
        }
        full.resize(length);
        ::CharLowerBuffW(&full[0], static_cast<DWORD>(full.size()));
        // FNV-1a: object names may not hold a backslash and are short.
        std::uint64_t hash = 1469598103934665603ull;
        for (wchar_t c : full) {
            hash ^= static_cast<std::uint16_t>(c);
            hash *= 1099511628211ull;
        }
        std::wstring objectName = L"Local\\vennet-file-lock-";
        for (int shift = 60; shift >= 0; shift -= 4) objectName += L"0123456789abcdef"[(hash >> shift) & 0xf];
        HANDLE semaphore = ::CreateSemaphoreW(nullptr, 1, 1, objectName.c_str());
        if (semaphore == nullptr) {
            reason = "the system refuses the lock (error " + std::to_string(::GetLastError()) + ")";
            return outcome::failed;
        }
        const DWORD waited = ::WaitForSingleObject(semaphore, 0);
        if (waited != WAIT_OBJECT_0) {
            ::CloseHandle(semaphore);
            if (waited == WAIT_TIMEOUT) {
                reason = "another writer has the file open";
                return outcome::in_use;
            }
            reason = "the system refuses the lock (error " + std::to_string(::GetLastError()) + ")";
            return outcome::failed;
        }
        handle_ = static_cast<long long>(reinterpret_cast<std::intptr_t>(semaphore));
        created_ = false;
        path_ = path;
        return outcome::locked;
    } catch (...) {
        reason = "out of memory";
        return outcome::failed;
    }
}

void file_lock::release(bool) noexcept {
    if (handle_ == -1) return;
    HANDLE semaphore = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle_));
    handle_ = -1;
    ::ReleaseSemaphore(semaphore, 1, nullptr);
    ::CloseHandle(semaphore);
}

namespace detail {

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

std::size_t root_length(const std::u16string& path) {
    const bool drive = path.size() >= 2 && path[1] == u':' &&
                       ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
    if (drive) {
        return path.size() >= 3 && is_separator(path[2]) ? 3 : 2;
    }
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        // "\\server\share\" is one root.
        std::size_t end = path.find_first_of(u"\\/", 2);
        if (end != std::u16string::npos) {
            end = path.find_first_of(u"\\/", end + 1);
        }
        return end == std::u16string::npos ? path.size() : end + 1;
    }
    return !path.empty() && is_separator(path[0]) ? 1 : 0;
}

std::u16string make_native_form(const std::u16string& path, bool normalize) {
    std::u16string native;
    native.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char16_t c = path[i];
        if (!is_separator(c)) {
            native.push_back(c);
            continue;
        }
        // The leading pair of a UNC name is not a repeated separator.
        const bool repeated = normalize && i >= 2 && !native.empty() && native.back() == u'\\';
        if (!repeated) {
            native.push_back(u'\\');
        }
    }
    return native;
}

}  // namespace detail
}  // namespace filesystem
}  // namespace tolv
#endif
