#pragma once
/**
 * A private copy of a stream that can be read only once, such as a named
 * pipe, so that code which opens a file by name, more than once and with
 * seeks (media plug-ins do), can read what the stream gave; and the other
 * way, a private file such code writes and seeks in, passed on whole to a
 * pipe once it is finished.
 */
#include <cstdint>
#include <string>

#include "tolv/Export.hpp"

namespace tolv {
namespace filesystem {

/**
 * The folder for temporary files: on POSIX `$TMPDIR` when it is set and not
 * empty, else "/tmp"; on Windows the system's answer (TMP, TEMP, the user's
 * profile). Never throws beyond std::bad_alloc.
 */
QUENTI18N_API std::u16string temporary_folder();

/**
 * Owns one private file in the temporary folder, created race-free under a
 * name nobody can guess, readable and writable by its owner only (POSIX
 * mode 0600; on Windows in the user's own temporary folder): `copy()` fills
 * it with a stream, `create()` leaves it empty for someone to write, and
 * `deliver()` passes it on. The file is removed by `remove()`, by the
 * destructor, by the next `copy()` or `create()` and by a `copy()` that
 * fails, so a failure leaves nothing behind. Movable, not copyable;
 * single-threaded, as its owner is; never throws.
 */
class QUENTI18N_API spooled_file {
public:
    spooled_file() noexcept = default;
    ~spooled_file();
    spooled_file(spooled_file&& other) noexcept;
    spooled_file& operator=(spooled_file&& other) noexcept;
    spooled_file(const spooled_file&) = delete;
    spooled_file& operator=(const spooled_file&) = delete;

    /**
     * Copies everything `source` gives until its end. Opening a named pipe
     * waits for its writer, as every reader of a pipe does. `extension`
     * (without its dot; may be empty) ends the copy's name, so that a reader
     * that picks its decoder by extension picks the one it would for the
     * source. False, with `reason` in words and no copy left, when the
     * source cannot be opened or read, or the copy cannot be made or
     * written (a full temporary folder). A source that gives nothing makes
     * an empty copy.
     */
    bool copy(const std::u16string& source, const std::u16string& extension, std::string& reason) noexcept;
    /** A new empty file, named as `copy()` names its copy; false with `reason` when none can be made. */
    bool create(const std::u16string& extension, std::string& reason) noexcept;
    /**
     * Writes the whole file held into `destination`, opened for writing:
     * opening a named pipe waits for its reader. False with `reason` when
     * nothing is held, the destination cannot be opened, or a write fails;
     * a pipe whose reader went away fails the write (on POSIX no SIGPIPE
     * reaches the process for it). The file stays held either way.
     */
    bool deliver(const std::u16string& destination, std::string& reason) noexcept;
    /** The copy's path in native form; empty when none is held. */
    const std::u16string& path() const noexcept { return path_; }
    /** Bytes copied. */
    std::uint64_t size() const noexcept { return size_; }
    bool held() const noexcept { return !path_.empty(); }
    /** Deletes the copy now; nothing when none is held. */
    void remove() noexcept;

private:
    /** Makes the file; `handle` gets its open descriptor or HANDLE's bits, the caller's to close. */
    bool make(const std::u16string& extension, long long& handle, std::string& reason) noexcept;

    std::u16string path_;
    std::uint64_t size_ = 0;
};

}  // namespace filesystem
}  // namespace tolv
