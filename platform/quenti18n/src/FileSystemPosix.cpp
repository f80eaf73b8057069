#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "PathRules.hpp"
#include "tolv/filesystem.hpp"
#include "tolv/i18n.hpp"

namespace tolv {
namespace filesystem {

bool exists(const std::u16string& path) {
    // A NUL would end the name early for stat(), which would then test some
    // other file; such text names nothing.
    if (path.empty() || path.find(u'\0') != std::u16string::npos) {
        return false;
    }
    try {
        std::string onDisk;
        // Strict: a lone surrogate must not turn into U+FFFD and match a file
        // whose name really holds U+FFFD.
        if (!i18n::to_utf8_strict(path, onDisk)) {
            return false;
        }
        struct stat info;
        return ::stat(onDisk.c_str(), &info) == 0;
    } catch (...) {
        return false;
    }
}

file_kind kind_of(const std::u16string& path) {
    if (path.empty() || path.find(u'\0') != std::u16string::npos) return file_kind::none;
    try {
        std::string onDisk;
        if (!i18n::to_utf8_strict(path, onDisk)) return file_kind::none;
        struct stat info;
        if (::stat(onDisk.c_str(), &info) != 0) return file_kind::none;
        if (S_ISREG(info.st_mode)) return file_kind::regular;
        if (S_ISDIR(info.st_mode)) return file_kind::directory;
        if (S_ISFIFO(info.st_mode)) return file_kind::fifo;
        if (S_ISCHR(info.st_mode)) return file_kind::character_device;
        if (S_ISBLK(info.st_mode)) return file_kind::block_device;
        if (S_ISSOCK(info.st_mode)) return file_kind::socket;
        return file_kind::other;
    } catch (...) {
        return file_kind::none;
    }
}

file_lock::~file_lock() { release(); }

file_lock::outcome file_lock::lock(const std::u16string& path, std::string& reason) noexcept {
    release();
    try {
        std::string onDisk;
        if (path.find(u'\0') != std::u16string::npos || !i18n::to_utf8_strict(path, onDisk)) {
            reason = "the name cannot be a file's";
            return outcome::failed;
        }
        bool created = false;
        int fd = ::open(onDisk.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(onDisk.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            created = fd >= 0;
        }
        if (fd < 0) {
            reason = std::strerror(errno);
            return outcome::failed;
        }
        // flock, not fcntl: its lock belongs to this open file, so a second
        // open in the same process is refused too.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) {
                reason = "another writer has the file open";
                return outcome::in_use;
            }
            reason = std::strerror(error);
            return outcome::failed;
        }
        handle_ = fd;
        created_ = created;
        path_ = path;
        return outcome::locked;
    } catch (...) {
        reason = "out of memory";
        return outcome::failed;
    }
}

void file_lock::release(bool remove_if_empty_new) noexcept {
    if (handle_ == -1) return;
    const int fd = static_cast<int>(handle_);
    handle_ = -1;
    if (remove_if_empty_new && created_) {
        try {
            // Removed while still locked, so no other writer can have it by now.
            struct stat info;
            std::string onDisk;
            if (::fstat(fd, &info) == 0 && info.st_size == 0 && i18n::to_utf8_strict(path_, onDisk)) {
                struct stat named;
                // Only the very file this lock made: not one put in its place since.
                if (::stat(onDisk.c_str(), &named) == 0 && named.st_ino == info.st_ino &&
                    named.st_dev == info.st_dev)
                    ::unlink(onDisk.c_str());
            }
        } catch (...) {
        }
    }
    ::close(fd);
    created_ = false;
}

namespace detail {

bool is_separator(char16_t c) { return c == u'/'; }

std::size_t root_length(const std::u16string& path) {
    return !path.empty() && path[0] == u'/' ? 1 : 0;
}

std::u16string make_native_form(const std::u16string& path, bool normalize) {
    if (!normalize) {
        return path;
    }
    std::u16string native;
    native.reserve(path.size());
    for (char16_t c : path) {
        const bool separator = c == u'/' || c == u'\\';
        if (!separator) {
            native.push_back(c);
        } else if (native.empty() || native.back() != u'/') {
            native.push_back(u'/');
        }
    }
    return native;
}

}  // namespace detail
}  // namespace filesystem
}  // namespace tolv
