#pragma once
/**
 * The four-entry audio record (samples, samples per channel, channels, type)
 * as the audio converter, filter and device read and make it. Parsing checks
 * every entry's type, the sample type's range and the size product, so that
 * nothing is indexed or sized from an unchecked value. Failures throw
 * `pellorplugin::PluginError`.
 */
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/any.hpp>

#include "pellorplugin/Plugin.hpp"
#include "vennet/DataTypes.hpp"
#include "vmmaudio/SampleConversion.hpp"
#include "vmmcommon/Records.hpp"

namespace vmmaudio {

/** A view of a record's entries. `data` may be borrowed or owned, as the record says. */
struct AudioRecordView {
    unsigned char* data = nullptr;
    std::size_t frames = 0;
    std::size_t channels = 0;
    AudioDataType type = AUDIO_UNSPECIFIED;
    std::size_t bytes = 0;  ///< frames * channels * sample size, checked
};

/** a * b * c, or throws when the product does not fit a size_t. */
inline std::size_t checkedBytes(std::size_t a, std::size_t b, std::size_t c, const char* errorKey) {
    return vmmcommon::checkedProduct(vmmcommon::checkedProduct(a, b, errorKey, "audio record size"), c, errorKey,
                                     "audio record size");
}

/** Reads and checks the entries of an audio record; `errorKey` names the failure. */
inline AudioRecordView parseAudioRecord(const pellorplugin::Record& record, const char* errorKey) {
    if (record.size() != 4) {
        throw pellorplugin::PluginError(errorKey, "an audio record has 4 entries, this one has " +
                                                      std::to_string(record.size()));
    }
    AudioRecordView view;
    if (const auto* p = boost::any_cast<unsigned char*>(&record[0])) {
        view.data = *p;
    } else if (const auto* cp = boost::any_cast<const unsigned char*>(&record[0])) {
        // The writer's frames point at the caller's memory, which nobody here writes.
        view.data = const_cast<unsigned char*>(*cp);
    } else {
        throw pellorplugin::PluginError(errorKey, "audio record entry 0 is not a sample pointer");
    }
    const auto* frames = boost::any_cast<std::size_t>(&record[1]);
    const auto* channels = boost::any_cast<std::size_t>(&record[2]);
    if (frames == nullptr || channels == nullptr) {
        throw pellorplugin::PluginError(errorKey, "audio record entries 1 and 2 must be size_t");
    }
    std::int32_t type = -1;
    if (const auto* t = boost::any_cast<AudioDataType>(&record[3])) {
        type = static_cast<std::int32_t>(*t);
    } else if (const auto* i = boost::any_cast<std::int32_t>(&record[3])) {
        type = *i;
    } else {
        throw pellorplugin::PluginError(errorKey, "audio record entry 3 is not an AudioDataType");
    }
    if (!isAudioType(type)) {
        throw pellorplugin::PluginError(errorKey, "audio record type " + std::to_string(type) +
                                                      " is outside the sample type table");
    }
    view.frames = *frames;
    view.channels = *channels;
    view.type = static_cast<AudioDataType>(type);
    view.bytes = checkedBytes(view.frames, view.channels, sampleSize(view.type), errorKey);
    if (view.data == nullptr && view.bytes != 0) {
        throw pellorplugin::PluginError(errorKey, "audio record has samples but no data");
    }
    return view;
}

/** A new heap record that owns `data` (an array from new[]). */
inline pellorplugin::Record* makeAudioRecord(std::unique_ptr<unsigned char[]> data, std::size_t frames,
                                             std::size_t channels, AudioDataType type) {
    auto record = std::make_unique<pellorplugin::Record>(4);
    (*record)[1] = frames;
    (*record)[2] = channels;
    (*record)[3] = type;
    (*record)[0] = data.release();
    return record.release();
}

/** A new heap record whose samples are someone else's memory: releasing it leaves them alone. */
inline pellorplugin::Record* makeBorrowedAudioRecord(const unsigned char* data, std::size_t frames,
                                                     std::size_t channels, AudioDataType type) {
    auto record = std::make_unique<pellorplugin::Record>(4);
    (*record)[0] = data;
    (*record)[1] = frames;
    (*record)[2] = channels;
    (*record)[3] = type;
    return record.release();
}

namespace detail {

/** Sets `entry` to `value`, in place when it already holds a T (no allocation). */
template <class T>
void setEntry(boost::any& entry, const T& value) {
    if (T* held = boost::any_cast<T>(&entry))
        *held = value;
    else
        entry = value;
}

/**
 * `spare` with the four entries of an audio record; its data entry is set
 * last, by the caller. A spare the framework hands over holds the layout's
 * types in entries 1 to 3 (a reader gives back only records whose entries
 * it has read as such, and assigns none of them: see
 * `InputStream::recycle`), so those are written in place with no look at
 * their types, which the reader checked once already: each look is a
 * virtual call into the library that made the entry. A spare of another
 * size, or with an entry left empty, is shaped with the checks.
 */
inline void shapeAudioRecord(pellorplugin::Record& spare, std::size_t frames, std::size_t channels,
                             AudioDataType type) {
    if (spare.size() == 4 && !spare[1].empty() && !spare[2].empty() && !spare[3].empty()) {
        *boost::unsafe_any_cast<std::size_t>(&spare[1]) = frames;
        *boost::unsafe_any_cast<std::size_t>(&spare[2]) = channels;
        *boost::unsafe_any_cast<AudioDataType>(&spare[3]) = type;
        return;
    }
    if (spare.size() != 4) spare.resize(4);
    setEntry(spare[1], frames);
    setEntry(spare[2], channels);
    setEntry(spare[3], type);
}

}  // namespace detail

/**
 * As `makeAudioRecord`, filling `spare` (a record of this layout given back
 * with no block in its data entry, its other entries of the layout's types:
 * see `shapeAudioRecord`) instead of a new one when there is one:
 * entries that already hold the right type are assigned in place, so a
 * spare of the same shape costs no allocation. On a throw `data` is freed
 * and `spare` still holds no block.
 */
inline pellorplugin::Record* refillAudioRecord(pellorplugin::Record* spare, std::unique_ptr<unsigned char[]> data,
                                               std::size_t frames, std::size_t channels, AudioDataType type) {
    if (spare == nullptr) return makeAudioRecord(std::move(data), frames, channels, type);
    detail::shapeAudioRecord(*spare, frames, channels, type);
    boost::any& entry = (*spare)[0];
    unsigned char** held = boost::any_cast<unsigned char*>(&entry);
    if (held == nullptr) {
        // The holder is made while `data` still owns the block: a throw loses nothing.
        entry = static_cast<unsigned char*>(nullptr);
        held = boost::any_cast<unsigned char*>(&entry);
    }
    *held = data.release();
    return spare;
}

/** As `makeBorrowedAudioRecord`, filling `spare` as `refillAudioRecord` does. */
inline pellorplugin::Record* refillBorrowedAudioRecord(pellorplugin::Record* spare, const unsigned char* data,
                                                       std::size_t frames, std::size_t channels,
                                                       AudioDataType type) {
    if (spare == nullptr) return makeBorrowedAudioRecord(data, frames, channels, type);
    detail::shapeAudioRecord(*spare, frames, channels, type);
    detail::setEntry(spare->front(), data);
    return spare;
}

/** Frees an owned audio record: its sample array (if any) and the record. */
inline void releaseAudioRecord(pellorplugin::Record* record) noexcept {
    if (record == nullptr) return;
    if (!record->empty()) {
        if (auto* p = boost::any_cast<unsigned char*>(&(*record)[0])) {
            delete[] *p;
        }
    }
    delete record;
}

/** The 8-bit name of a table type (see AUDIO_TYPE_NAMES); empty outside the table. */
inline const char* audioTypeName(AudioDataType type) { return isAudioType(type) ? AUDIO_TYPE_NAMES[type] : ""; }

}  // namespace vmmaudio
