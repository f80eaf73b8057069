#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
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

// Closes a descriptor on every way out.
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
        // A file or pipe writes something or fails; 0 would loop for ever.
        if (written == 0) {
            error = ENOSPC;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool nameOf(const std::u16string& path, std::string& onDisk, std::string& reason) {
    if (path.find(u'\0') != std::u16string::npos || !i18n::to_utf8_strict(path, onDisk)) {
        reason = "the name cannot be a file's";
        return false;
    }
    return true;
}

// Opens a pipe's end; blocks until the other end is opened, as every user
// of a pipe does.
int openWaiting(const std::string& name, int flags) {
    int fd;
    do {
        fd = ::open(name.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Copies `in` to `out` to the end of `in`; false with `reason` (`inName`,
// `outName` name the ends in it).
bool pump(int in, int out, const std::string& inName, const std::string& outName, std::uint64_t& done,
          std::string& reason) {
    std::vector<char> buffer(1 << 16);
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            reason = "reading " + inName + " failed after " + std::to_string(done) + " bytes: " + errorText(errno);
            return false;
        }
        if (got == 0) return true;
        if (!writeAll(out, buffer.data(), static_cast<std::size_t>(got), error)) {
            reason = "writing " + outName + " failed after " + std::to_string(done) + " bytes: " + errorText(error);
            return false;
        }
        done += static_cast<std::uint64_t>(got);
    }
}

// SIGPIPE held back on this thread while a pipe is written: a reader that
// went away must fail the write (EPIPE), never end the host's process. A
// SIGPIPE raised meanwhile is taken off again unless one was pending before.
class NoPipeSignal {
public:
    NoPipeSignal() {
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        blocked = pthread_sigmask(SIG_BLOCK, &pipeOnly, &old) == 0;
    }
    ~NoPipeSignal() {
        if (!blocked) return;
        if (!wasPending) {
            const struct timespec zero = {0, 0};
            while (sigtimedwait(&pipeOnly, nullptr, &zero) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    NoPipeSignal(const NoPipeSignal&) = delete;
    NoPipeSignal& operator=(const NoPipeSignal&) = delete;

private:
    sigset_t pipeOnly, old;
    bool wasPending = false, blocked = false;
};

}  // namespace

std::u16string temporary_folder() {
    const char* const tmpdir = std::getenv("TMPDIR");
    return i18n::to_ustring(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp");
}

bool spooled_file::make(const std::u16string& extension, long long& handle, std::string& reason) noexcept {
    remove();
    handle = -1;
    try {
        std::string suffix;
        // An extension that cannot be part of a name is left off: the file
        // is then read as one without an extension would be.
        if (!extension.empty() && extension.size() <= 16 && extension.find(u'/') == std::u16string::npos &&
            extension.find(u'\0') == std::u16string::npos && i18n::to_utf8_strict(extension, suffix))
            suffix.insert(0, ".");
        else
            suffix.clear();
        const std::string folder = i18n::to_utf8(temporary_folder());
        std::vector<char> name(folder.begin(), folder.end());
        if (name.empty() || name.back() != '/') name.push_back('/');
        static const char stem[] = "vennet-pipe-XXXXXX";
        name.insert(name.end(), stem, stem + sizeof stem - 1);
        name.insert(name.end(), suffix.begin(), suffix.end());
        name.push_back('\0');
        // mkostemps: O_EXCL under a random name, mode 0600.
        const int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
        if (fd < 0) {
            reason = "cannot make a temporary file in " + folder + ": " + errorText(errno);
            return false;
        }
        try {
            path_ = i18n::to_ustring(std::string(name.data()));
        } catch (...) {
            ::unlink(name.data());
            ::close(fd);
            throw;
        }
        size_ = 0;
        handle = fd;
        return true;
    } catch (...) {
        reason = "out of memory";
        return false;
    }
}

bool spooled_file::create(const std::u16string& extension, std::string& reason) noexcept {
    long long handle = -1;
    if (!make(extension, handle, reason)) return false;
    ::close(static_cast<int>(handle));
    return true;
}

bool spooled_file::copy(const std::u16string& source, const std::u16string& extension, std::string& reason) noexcept {
    remove();
    try {
        std::string sourceName;
        if (!nameOf(source, sourceName, reason)) return false;
        // Made before the source is opened: a folder that cannot take the
        // copy fails at once, before anything of the stream is consumed.
        long long handle = -1;
        if (!make(extension, handle, reason)) return false;
        Descriptor out;
        out.fd = static_cast<int>(handle);
        const std::string made = i18n::to_utf8(path_);

        Descriptor in;
        in.fd = openWaiting(sourceName, O_RDONLY);
        if (in.fd < 0) {
            reason = "cannot open it: " + errorText(errno);
            remove();
            return false;
        }
        std::uint64_t done = 0;
        const bool copied = pump(in.fd, out.fd, "it", "the copy " + made, done, reason);
        // A delayed write error (NFS, quota) shows at close.
        const int closed = ::close(out.fd);
        out.fd = -1;
        if (copied && closed != 0 && errno != EINTR) reason = "writing the copy " + made + " failed: " + errorText(errno);
        if (!copied || (closed != 0 && errno != EINTR)) {
            remove();
            return false;
        }
        size_ = done;
        return true;
    } catch (...) {
        reason = "out of memory";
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
        std::string destinationName, made;
        if (!nameOf(destination, destinationName, reason) || !nameOf(path_, made, reason)) return false;
        Descriptor in;
        in.fd = ::open(made.c_str(), O_RDONLY | O_CLOEXEC);
        if (in.fd < 0) {
            reason = "cannot open the temporary file " + made + ": " + errorText(errno);
            return false;
        }
        Descriptor out;
        out.fd = openWaiting(destinationName, O_WRONLY);
        if (out.fd < 0) {
            reason = "cannot open it: " + errorText(errno);
            return false;
        }
        NoPipeSignal quiet;
        std::uint64_t done = 0;
        if (!pump(in.fd, out.fd, "the temporary file " + made, "it", done, reason)) return false;
        const int closed = ::close(out.fd);
        out.fd = -1;
        if (closed != 0 && errno != EINTR) {
            reason = "writing it failed: " + errorText(errno);
            return false;
        }
        return true;
    } catch (...) {
        reason = "out of memory";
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
