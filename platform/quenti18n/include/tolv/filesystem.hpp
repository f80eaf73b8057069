#pragma once
/**
 * Paths held as UTF-16 text. On POSIX a path is stored on disk as UTF-8; on
 * Windows it is used as UTF-16 as it is. Text that is not valid UTF-16 never
 * names an existing file: it has no native form on POSIX, so `exists` is
 * false for it.
 */
#include <string>
#include <utility>

#include "tolv/Export.hpp"

namespace tolv {
namespace filesystem {

/** A path in native form. */
class QUENTI18N_API basic_path {
public:
    basic_path() = default;
    explicit basic_path(std::u16string native) : text_(std::move(native)) {}
    const std::u16string& native() const { return text_; }
    bool empty() const { return text_.empty(); }

private:
    std::u16string text_;
};

/** True when something (file or folder) exists at the path; never throws. */
QUENTI18N_API bool exists(const basic_path& path);
QUENTI18N_API bool exists(const std::u16string& path);

/** What is at a path, as far as a reader or writer of media files cares. */
enum class file_kind { none, regular, directory, fifo, character_device, block_device, socket, other };

/**
 * The kind of what `path` names, following links; `none` when nothing is
 * there or the text names nothing. Never throws. A file that is not
 * `regular` may block an open without end (a named pipe) or never end (a
 * device): media readers and writers refuse it.
 */
QUENTI18N_API file_kind kind_of(const std::u16string& path);
/** Words for a kind, for messages: "a named pipe", "a folder", ... */
QUENTI18N_API const char* describe(file_kind kind);

/**
 * An exclusive advisory lock on one file, so that two writers (in one
 * process or two) cannot fill the same file at once. Advisory: whoever
 * writes the file without asking for the lock is not hindered. The system
 * drops the lock with the process; `release()` and the destructor drop it
 * before. Never throws. Single-threaded, as its owner is. POSIX: flock on
 * the file, which lock() creates when missing. Windows: a named semaphore
 * for the file's full path (the file itself stays free to be replaced).
 */
class QUENTI18N_API file_lock {
public:
    enum class outcome {
        locked,  // held now
        in_use,  // another holder has it: nothing was changed
        failed   // the file could not be opened to lock it; `reason` says why
    };

    file_lock() noexcept = default;
    ~file_lock();
    file_lock(const file_lock&) = delete;
    file_lock& operator=(const file_lock&) = delete;

    /**
     * Takes the lock for `path` without waiting (POSIX: opening the file,
     * created empty when there is none). Any lock held before is released
     * first.
     */
    outcome lock(const std::u16string& path, std::string& reason) noexcept;
    /** Drops the lock; `remove_if_empty_new` also deletes the file when lock() made it and it is still empty. */
    void release(bool remove_if_empty_new = false) noexcept;
    bool held() const noexcept { return handle_ != -1; }

private:
    long long handle_ = -1;  // a file descriptor, or a Windows semaphore HANDLE's bits
    bool created_ = false;
    std::u16string path_;
};

namespace detail {

/**
 * The platform's native form of `path`: separators made native ('/' on
 * POSIX, '\\' on Windows; with `normalize` true, '\\' is also read as a
 * separator on POSIX and repeated separators collapse).
 *
 * On POSIX a '\\' is a legal character in a file name; with `normalize` true
 * it is still read as a separator, so that names written on Windows
 * ("dir\\take.wav") find their file. A file whose name really holds '\\'
 * is then reached only with `normalize` false, which leaves the text as it
 * is. Nothing else is rewritten: "." and ".." elements and a trailing
 * separator stay. The empty text stays empty. Never throws beyond
 * std::bad_alloc.
 */
QUENTI18N_API std::u16string make_native_form(const std::u16string& path, bool normalize);
/*
 * The three below take a path in native form: on POSIX only '/' separates,
 * on Windows '\\' and '/', and a root ("/", "C:\\", "\\\\server\\share\\") is
 * never split. They touch no file and never throw beyond std::bad_alloc.
 */
/** The last element; empty when the path ends in a separator. */
QUENTI18N_API std::u16string extract_filename(const std::u16string& path);
/**
 * Everything before the last element, without the trailing separator; empty
 * when none. The root is kept ("/x" gives "/"); a root alone has no parent.
 */
QUENTI18N_API std::u16string extract_parent_path(const std::u16string& path);
/** Extension of the last element without its dot; empty when none (".profile" has none). */
QUENTI18N_API std::u16string extract_extension(const std::u16string& path);

}  // namespace detail
}  // namespace filesystem
}  // namespace tolv
