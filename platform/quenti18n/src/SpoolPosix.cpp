#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tolv/i18n.hpp"
#include "tolv/spool.hpp"

namespace tolv {
namespace filesystem {

namespace {

// Closes a descriptor on every way out of copy().
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

std::string errorText(int error) { return std::strerror(error); }

bool writeAll(int fd, const char* data, std::size_t size, int& error) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        // A regular file writes something or fails; 0 would loop for ever.
        if (written == 0) {
            error = ENOSPC;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

std::u16string temporary_folder() {
    const char* const tmpdir = std::getenv("TMPDIR");
    return i18n::to_ustring(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp");
}

bool spooled_file::copy(const std::u16string& source, const std::u16string& extension, std::string& reason) noexcept {
    remove();
    try {
        std::string sourceName;
        if (source.find(u'\0') != std::u16string::npos || !i18n::to_utf8_strict(source, sourceName)) {
            reason = "the name cannot be a file's";
            return false;
        }
        std::string suffix;
        // An extension that cannot be part of a name is left off: the copy
        // is then read as a file without one would be.
        if (!extension.empty() && extension.size() <= 16 && extension.find(u'/') == std::u16string::npos &&
            extension.find(u'\0') == std::u16string::npos && i18n::to_utf8_strict(extension, suffix))
            suffix.insert(0, ".");
        else
            suffix.clear();

        // Made before the source is opened: a folder that cannot take the
        // copy fails at once, before anything of the stream is consumed.
        const std::string folder = i18n::to_utf8(temporary_folder());
        std::vector<char> name(folder.begin(), folder.end());
        if (name.empty() || name.back() != '/') name.push_back('/');
        static const char stem[] = "vennet-input-XXXXXX";
        name.insert(name.end(), stem, stem + sizeof stem - 1);
        name.insert(name.end(), suffix.begin(), suffix.end());
        name.push_back('\0');
        Descriptor out;
        // mkostemps: O_EXCL under a random name, mode 0600.
        out.fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
        if (out.fd < 0) {
            reason = "cannot make a temporary file in " + folder + ": " + errorText(errno);
            return false;
        }
        const std::string made(name.data());
        path_ = i18n::to_ustring(made);
        size_ = 0;

        Descriptor in;
        // Blocks until a pipe has a writer: the caller asked for this stream.
        do {
            in.fd = ::open(sourceName.c_str(), O_RDONLY | O_CLOEXEC);
        } while (in.fd < 0 && errno == EINTR);
        if (in.fd < 0) {
            reason = "cannot open it: " + errorText(errno);
            remove();
            return false;
        }

        std::vector<char> buffer(1 << 16);
        int error = 0;
        for (;;) {
            const ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
            if (got < 0) {
                if (errno == EINTR) continue;
                reason = "reading it failed after " + std::to_string(size_) + " bytes: " + errorText(errno);
                remove();
                return false;
            }
            if (got == 0) break;
            if (!writeAll(out.fd, buffer.data(), static_cast<std::size_t>(got), error)) {
                reason = "copying it into " + made + " failed after " + std::to_string(size_) +
                         " bytes: " + errorText(error);
                remove();
                return false;
            }
            size_ += static_cast<std::uint64_t>(got);
        }
        // A delayed write error (NFS, quota) shows at close.
        const int closed = ::close(out.fd);
        out.fd = -1;
        if (closed != 0 && errno != EINTR) {
            reason = "copying it into " + made + " failed: " + errorText(errno);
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
        std::string onDisk;
        if (i18n::to_utf8_strict(path_, onDisk)) ::unlink(onDisk.c_str());
    } catch (...) {
    }
    path_.clear();
    size_ = 0;
}

}  // namespace filesystem
}  // namespace tolv
