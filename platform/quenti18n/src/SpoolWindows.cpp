#if defined(_WIN32)
#define _CRT_RAND_S
#include <stdlib.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tolv/i18n.hpp"
#include "tolv/spool.hpp"

namespace tolv {
namespace filesystem {

namespace {

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
};

std::string errorText(DWORD error) {
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string words = length > 0 && text != nullptr ? std::string(text, length) : std::string();
    if (text != nullptr) ::LocalFree(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.' ||
                              words.back() == ' '))
        words.pop_back();
    return words + " (error " + std::to_string(error) + ")";
}

}  // namespace

std::u16string temporary_folder() {
    std::wstring folder(MAX_PATH + 1, L'\0');
    const DWORD length = ::GetTempPathW(static_cast<DWORD>(folder.size()), &folder[0]);
    if (length == 0 || length >= folder.size()) return u".";
    folder.resize(length);
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    return std::u16string(folder.begin(), folder.end());
}

bool spooled_file::copy(const std::u16string& source, const std::u16string& extension, std::string& reason) noexcept {
    remove();
    try {
        if (source.empty() || source.find(u'\0') != std::u16string::npos) {
            reason = "the name cannot be a file's";
            return false;
        }
        std::u16string suffix;
        if (!extension.empty() && extension.size() <= 16 &&
            extension.find_first_of(u"\\/:*?\"<>|", 0, 9) == std::u16string::npos &&
            extension.find(u'\0') == std::u16string::npos)
            suffix = u"." + extension;

        // Made before the source is opened: a folder that cannot take the
        // copy fails at once, before anything of the stream is consumed.
        const std::u16string folder = temporary_folder();
        Handle out;
        std::u16string made;
        // CREATE_NEW under a random name: never a file someone put there.
        for (int attempt = 0; attempt < 100 && out.h == INVALID_HANDLE_VALUE; ++attempt) {
            unsigned int high = 0, low = 0;
            if (rand_s(&high) != 0 || rand_s(&low) != 0) {
                reason = "the system gives no random name";
                return false;
            }
            std::u16string name = u"vennet-input-";
            const unsigned long long bits = (static_cast<unsigned long long>(high) << 32) | low;
            for (int shift = 60; shift >= 0; shift -= 4) name += u"0123456789abcdef"[(bits >> shift) & 0xf];
            made = folder + (folder.empty() || folder.back() == u'\\' ? u"" : u"\\") + name + suffix;
            const std::wstring wide(made.begin(), made.end());
            out.h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, nullptr);
            if (out.h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
        }
        if (out.h == INVALID_HANDLE_VALUE) {
            reason = "cannot make a temporary file in " + i18n::to_utf8(folder) + ": " + errorText(::GetLastError());
            return false;
        }
        path_ = made;
        size_ = 0;

        const std::wstring sourceName(source.begin(), source.end());
        Handle in;
        // A pipe whose every instance is taken: wait for one, as a client does.
        for (;;) {
            in.h = ::CreateFileW(sourceName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
            if (in.h != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_PIPE_BUSY) break;
            if (!::WaitNamedPipeW(sourceName.c_str(), NMPWAIT_WAIT_FOREVER)) break;
        }
        if (in.h == INVALID_HANDLE_VALUE) {
            reason = "cannot open it: " + errorText(::GetLastError());
            ::CloseHandle(out.h);
            out.h = INVALID_HANDLE_VALUE;
            remove();
            return false;
        }

        std::vector<char> buffer(1 << 16);
        for (;;) {
            DWORD got = 0;
            if (!::ReadFile(in.h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
                const DWORD error = ::GetLastError();
                // The writer closing its end is a pipe's end of file.
                if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
                reason = "reading it failed after " + std::to_string(size_) + " bytes: " + errorText(error);
                ::CloseHandle(out.h);
                out.h = INVALID_HANDLE_VALUE;
                remove();
                return false;
            }
            if (got == 0) break;
            DWORD written = 0;
            if (!::WriteFile(out.h, buffer.data(), got, &written, nullptr) || written != got) {
                const DWORD error = ::GetLastError();
                reason = "copying it into " + i18n::to_utf8(made) + " failed after " + std::to_string(size_) +
                         " bytes: " + errorText(error);
                ::CloseHandle(out.h);
                out.h = INVALID_HANDLE_VALUE;
                remove();
                return false;
            }
            size_ += got;
        }
        // Closed now: the readers open the copy by name, and Windows will
        // not delete a file that a handle holds.
        const BOOL closed = ::CloseHandle(out.h);
        out.h = INVALID_HANDLE_VALUE;
        if (!closed) {
            reason = "copying it into " + i18n::to_utf8(made) + " failed: " + errorText(::GetLastError());
            remove();
            return false;
        }
        return true;
    } catch (...) {
        reason = "out of memory";
        remove();
        return false;
    }
}

void spooled_file::remove() noexcept {
    if (path_.empty()) return;
    try {
        const std::wstring name(path_.begin(), path_.end());
        ::DeleteFileW(name.c_str());
    } catch (...) {
    }
    path_.clear();
    size_ = 0;
}

}  // namespace filesystem
}  // namespace tolv
#endif
