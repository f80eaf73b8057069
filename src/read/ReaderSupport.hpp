#pragma once
// Pieces shared by the readers and the media information: the input file
// check and the copy of a pipe, and an owner for the input records a reader
// receives from the channel, so that nothing received is lost or freed twice
// whichever way a call leaves. The init results' owner is
// core/OptionMaps.hpp's.
#include <cstddef>
#include <string>
#include <vector>

#include <tolv/spool.hpp>

namespace vennet {
namespace multimedia {

class ChannelHolder;

namespace reader {

/**
 * The file a reader serves, as found by its name, and what its plug-ins
 * open. A regular file is opened by the plug-ins themselves. A named pipe
 * (also /dev/stdin and /dev/fd/N when they are one) can be read only once,
 * while the plug-ins open their file several times and seek in it: its
 * whole stream is copied, once, into a private temporary file that the
 * plug-ins read instead, and that goes with `release()` or the destructor.
 * Single-threaded, as its owner is.
 */
class InputSource {
public:
    /**
     * Finds `fileName`: the name itself when its native form exists, else
     * its last element when that exists relative to the working directory.
     * Throws InputFileNotFoundException when neither exists, or when what
     * is there is a folder, a device (which never ends) or a socket. Opens
     * nothing.
     */
    explicit InputSource(const std::u16string& fileName);
    InputSource(const InputSource&) = delete;
    InputSource& operator=(const InputSource&) = delete;

    /** The name as the caller gave it (or its last element, when that was found). */
    const std::u16string& name() const { return found; }
    /** Whether the name is a stream copied at `prepare()`. */
    bool isStream() const { return stream; }
    /**
     * Makes the stream's copy unless one is held (waiting for a pipe's
     * writer) and says whether it made one; nothing for a regular file. A
     * failed copy leaves nothing and throws the medium's open error through
     * `holder`, with the user's name and the cause in the detail.
     */
    bool prepare(ChannelHolder& holder);
    /** The name the plug-ins open: the copy once prepared, else the name. */
    const std::u16string& deviceName() const { return spool.held() ? spool.path() : found; }
    /** Removes the copy; the next `prepare()` reads the stream again. */
    void release() noexcept { spool.remove(); }

private:
    std::u16string found;
    std::u16string native;  // found's native form: what a stream's copy reads
    bool stream = false;
    tolv::filesystem::spooled_file spool;
};

/** Frees one input record (its data block, then the record); never throws. */
void releaseInputRecord(void* record) noexcept;

/** Records read from the input stream; those still held are released at destruction. */
class RecordList {
public:
    RecordList() : items(own) {}
    /**
     * Keeps the records in `storage` (emptied now and at destruction), so
     * that a reader's every read reuses one vector's capacity instead of
     * allocating and freeing one.
     */
    explicit RecordList(std::vector<void*>& storage) : items(storage) { items.clear(); }
    RecordList(const RecordList&) = delete;
    RecordList& operator=(const RecordList&) = delete;
    ~RecordList() {
        if (!items.empty()) releaseHeld();
    }

    std::vector<void*>& records() { return items; }
    /** Hands record `index` over to the caller; the list no longer holds it. */
    void* take(std::size_t index);
    /** Releases record `index` now. */
    void release(std::size_t index) noexcept;

private:
    void releaseHeld() noexcept;

    std::vector<void*> own;
    std::vector<void*>& items;
};

}  // namespace reader
}  // namespace multimedia
}  // namespace vennet
