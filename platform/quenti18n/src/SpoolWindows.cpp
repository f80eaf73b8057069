/*
 * Keeps data in a temporary file under a random name, filled from a file or pipe and passed on to
 * another one later. make creates the file and hands back its open handle as an integer; create
 * closes that handle at once, while copy fills the file through pump. deliver sends the bytes on
 * and needs a file made by one of these. The shared state is path_, which is empty while there is
 * no file; remove deletes the file and resets it. make, create, copy and deliver report failure by
 * returning false with a text in reason, not by throwing.
 */
#if defined(_WIN32)
#define _CRT_RAND_S
#include <stdlib.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tolv/i18n.hpp"
#include "tolv/spool.hpp"

namespace tolv {
namespace filesystem {

namespace {

// Closes its handle on every way out of a scope, exceptions included. INVALID_HANDLE_VALUE is the
// empty state and also what CreateFileW returns on failure, so a failed open needs no cleanup.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
};

std::string errorText(DWORD error) {
    char* text = nullptr;
    // The system allocates the text and stores its address in text, hence the cast of a pointer to
    // a pointer; LocalFree releases it. Inserts stay unexpanded because no arguments are passed.
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string words = length > 0 && text != nullptr ? std::string(text, length) : std::string();
    if (text != nullptr) ::LocalFree(text);
    // System messages usually end in a full stop and a line break, trimmed so that the number can
    // follow: "Access is denied.\r\n" for error 5 becomes "Access is denied (error 5)".
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.' ||
                              words.back() == ' '))
        words.pop_back();
    return words + " (error " + std::to_string(error) + ")";
}

// Opens a file or a pipe's client end; a pipe whose every instance is taken
// is waited for, as a client does.
HANDLE openWaiting(const std::wstring& name, DWORD access) {
    for (;;) {
        HANDLE h = ::CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
        if (h != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_PIPE_BUSY) return h;
        // Another client may take the freed instance first, so a successful wait only leads back
        // to CreateFileW.
        if (!::WaitNamedPipeW(name.c_str(), NMPWAIT_WAIT_FOREVER)) return INVALID_HANDLE_VALUE;
    }
}

// Copies `in` to `out` to the end of `in` (a pipe ends when its writer
// closes); false with `reason`.
bool pump(HANDLE in, HANDLE out, const std::string& inName, const std::string& outName, std::uint64_t& done,
          std::string& reason) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            const DWORD error = ::GetLastError();
            // When the writer has closed its end, the read fails with ERROR_BROKEN_PIPE: a normal
            // end, not a failure.
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return true;
            reason = "reading " + inName + " failed after " + std::to_string(done) + " bytes: " + errorText(error);
            return false;
        }
        // A disk file reports its end as a successful read of zero bytes: 150000 bytes come as
        // 65536, 65536 and 18928, then 0.
        if (got == 0) return true;
        DWORD written = 0;
        if (!::WriteFile(out, buffer.data(), got, &written, nullptr) || written != got) {
            reason = "writing " + outName + " failed after " + std::to_string(done) + " bytes: " +
                     errorText(::GetLastError());
            return false;
        }
        // Counted only once the whole block is written, so the number in an error message leaves
        // out the block that failed.
        done += got;
    }
}

}  // namespace

std::u16string temporary_folder() {
    std::wstring folder(MAX_PATH + 1, L'\0');
    const DWORD length = ::GetTempPathW(static_cast<DWORD>(folder.size()), &folder[0]);
    // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small; both
    // fall back to the current folder.
    if (length == 0 || length >= folder.size()) return u".";
    folder.resize(length);
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    return std::u16string(folder.begin(), folder.end());
}

// On success the caller owns the open handle and must close it.
bool spooled_file::make(const std::u16string& extension, long long& handle, std::string& reason) noexcept {
    remove();
    handle = -1;
    try {
        std::u16string suffix;
        // An unfit extension is dropped, not reported: "wav" gives ".wav", while "a/b" or 17
        // characters give no suffix.
        if (!extension.empty() && extension.size() <= 16 &&
            extension.find_first_of(u"\\/:*?\"<>|", 0, 9) == std::u16string::npos &&
            extension.find(u'\0') == std::u16string::npos)
            suffix = u"." + extension;
        const std::u16string folder = temporary_folder();
        HANDLE made = INVALID_HANDLE_VALUE;
        std::u16string name;
        // CREATE_NEW under a random name: never a file someone put there.
        for (int attempt = 0; attempt < 100 && made == INVALID_HANDLE_VALUE; ++attempt) {
            unsigned int high = 0, low = 0;
            // rand_s is declared only when _CRT_RAND_S is defined before stdlib.h is included.
            if (rand_s(&high) != 0 || rand_s(&low) != 0) {
                reason = "the system gives no random name";
                return false;
            }
            const unsigned long long bits = (static_cast<unsigned long long>(high) << 32) | low;
            name = folder + (folder.empty() || folder.back() == u'\\' ? u"" : u"\\") + u"vennet-pipe-";
            // Writes the 64 bits as 16 hexadecimal digits, highest first, leading zeros kept.
            for (int shift = 60; shift >= 0; shift -= 4) name += u"0123456789abcdef"[(bits >> shift) & 0xf];
            name += suffix;
            const std::wstring wide(name.begin(), name.end());
            // Share mode 0: no one else can open the file by name until this handle is closed.
            made = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, nullptr);
            // Only a taken name is worth another try; other errors end the loop and are reported
            // below.
            if (made == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
        }
        if (made == INVALID_HANDLE_VALUE) {
            reason = "cannot make a temporary file in " + i18n::to_utf8(folder) + ": " + errorText(::GetLastError());
            return false;
        }
        path_ = name;
        size_ = 0;
        handle = static_cast<long long>(reinterpret_cast<std::intptr_t>(made));
        return true;
    } catch (...) {
        reason = "out of memory";
        return false;
    }
}

bool spooled_file::create(const std::u16string& extension, std::string& reason) noexcept {
    long long handle = -1;
    if (!make(extension, handle, reason)) return false;
    ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle)));
    return true;
}

bool spooled_file::copy(const std::u16string& source, const std::u16string& extension, std::string& reason) noexcept {
    remove();
    try {
        // The system reads the name up to its first NUL, so an embedded one would open a
        // different, shorter name.
        if (source.empty() || source.find(u'\0') != std::u16string::npos) {
            reason = "the name cannot be a file's";
            return false;
        }
        // Made before the source is opened: a folder that cannot take the
        // copy fails at once, before anything of the stream is consumed.
        long long handle = -1;
        if (!make(extension, handle, reason)) return false;
        Handle out;
        out.h = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle));
        const std::string made = i18n::to_utf8(path_);

        Handle in;
        in.h = openWaiting(std::wstring(source.begin(), source.end()), GENERIC_READ);
        if (in.h == INVALID_HANDLE_VALUE) {
            // No return here: the shared path below closes and removes the copy that was already
            // made.
            reason = "cannot open it: " + errorText(::GetLastError());
        }
        std::uint64_t done = 0;
        bool copied = in.h != INVALID_HANDLE_VALUE && pump(in.h, out.h, "it", "the copy " + made, done, reason);
        // Closed before anything else: Windows deletes no file a handle holds,
        // and the readers open the copy by name.
        if (!::CloseHandle(out.h) && copied) {
            reason = "writing the copy " + made + " failed: " + errorText(::GetLastError());
            copied = false;
        }
        // Already closed above; without this the destructor would close the handle a second time.
        out.h = INVALID_HANDLE_VALUE;
        if (!copied) {
            remove();
            return false;
        }
        size_ = done;
        return true;
    } catch (...) {
        reason = "out of memory";
        // The guards inside the try block are destroyed before this handler runs, so the file is
        // closed by the time it is deleted.
        remove();
        return false;
    }
}

bool spooled_file::deliver(const std::u16string& destination, std::string& reason) noexcept {
    if (path_.empty()) {
        reason = "there is nothing to pass on";
        return false;
    }
    try {
        if (destination.empty() || destination.find(u'\0') != std::u16string::npos) {
            reason = "the name cannot be a file's";
            return false;
        }
        Handle in;
        // Sharing for reading only makes this open fail while a handle from make is still open for
        // writing.
        in.h = ::CreateFileW(std::wstring(path_.begin(), path_.end()).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
        if (in.h == INVALID_HANDLE_VALUE) {
            reason = "cannot open the temporary file " + i18n::to_utf8(path_) + ": " + errorText(::GetLastError());
            return false;
        }
        Handle out;
        // The destination must already exist, as OPEN_EXISTING creates nothing. The temporary file
        // stays after delivery, until remove.
        out.h = openWaiting(std::wstring(destination.begin(), destination.end()), GENERIC_WRITE);
        if (out.h == INVALID_HANDLE_VALUE) {
            reason = "cannot open it: " + errorText(::GetLastError());
            return false;
        }
        std::uint64_t done = 0;
        if (!pump(in.h, out.h, "the temporary file " + i18n::to_utf8(path_), "it", done, reason)) return false;
        ::FlushFileBuffers(out.h);
        return true;
    } catch (...) {
        reason = "out of memory";
        return false;
    }
}

void spooled_file::remove() noexcept {
    // Makes repeated calls do nothing, which lets copy and make both begin with remove.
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
