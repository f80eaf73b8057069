#pragma once
// Pieces shared by the readers and the media information: the input file
// check, and an owner for the input records a reader receives from the
// channel, so that nothing received is lost or freed twice whichever way a
// call leaves. The init results' owner is core/OptionMaps.hpp's.
#include <cstddef>
#include <string>
#include <vector>

namespace vennet {
namespace multimedia {
namespace reader {

/**
 * The name under which a reader opens `fileName`: the name itself when its
 * native form exists, else its last element when that exists relative to
 * the working directory. Throws InputFileNotFoundException otherwise.
 */
std::u16string findInputFile(const std::u16string& fileName);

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
