#pragma once
// Pieces shared by the readers and the media information: the input file
// check, and owners for what a reader receives from the channel (init
// results, input records), so that nothing received is lost or freed twice
// whichever way a call leaves.
#include <cstddef>
#include <map>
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

/** The result map of the channel's init; deletes every value as a boost::any. */
class InitResults {
public:
    InitResults() = default;
    InitResults(const InitResults&) = delete;
    InitResults& operator=(const InitResults&) = delete;
    ~InitResults() { release(); }

    std::map<std::string, void*>& map() { return entries; }
    /** Deletes every value now; the map is empty afterwards. */
    void release() noexcept;

private:
    std::map<std::string, void*> entries;
};

/** Records read from the input stream; those still held are released at destruction. */
class RecordList {
public:
    RecordList() = default;
    RecordList(const RecordList&) = delete;
    RecordList& operator=(const RecordList&) = delete;
    ~RecordList();

    std::vector<void*>& records() { return items; }
    /** Hands record `index` over to the caller; the list no longer holds it. */
    void* take(std::size_t index);
    /** Releases record `index` now. */
    void release(std::size_t index) noexcept;

private:
    std::vector<void*> items;
};

/** a x b, or false when the product does not fit a size_t. */
inline bool multiplyChecked(std::size_t a, std::size_t b, std::size_t& product) {
    if (a != 0 && b > static_cast<std::size_t>(-1) / a) return false;
    product = a * b;
    return true;
}

}  // namespace reader
}  // namespace multimedia
}  // namespace vennet
