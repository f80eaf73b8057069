#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>

#include <boost/any.hpp>

#include "pellorplugin/BlockCopy.hpp"
#include "read/InitAnswers.hpp"
#include "read/ReaderSupport.hpp"
#include "vennet/DataTypes.hpp"
#include "vennet/Exceptions.hpp"
#include "vennet/OptionKeys.hpp"
#include "vennet/Readers.hpp"

namespace vennet {
namespace multimedia {

const char* const fmmfb2audioreader::START_SAMPLE = option::START_SAMPLE;

namespace {

// An audio input record as far as its entries could be read; entries that
// are missing or of another type keep these starting values.
struct AudioRecordView {
    unsigned char* data = nullptr;
    // The samples are memory the record refers to, not a block it owns: a
    // record the device wrote into the caller's buffer.
    bool borrowed = false;
    // All four entries, and no more, of the layout's types: the record may
    // go back to the channel, whose device fills such records again without
    // a look at their types.
    bool complete = false;
    std::size_t samplesPerChannel = 0;
    std::size_t channels = 0;
    AudioDataType type = AUDIO_UNSPECIFIED;
};

AudioRecordView viewAudioRecord(void* record) {
    AudioRecordView view;
    if (record == nullptr) return view;
    auto& entries = *static_cast<std::vector<boost::any>*>(record);
    // In entry order: the first entry that is missing or of another type
    // ends the reading. Pointer casts: the casts that throw cost a call and
    // a check more for each of the four entries of every read.
    // Owned blocks first: they are nearly every record, and each type that
    // does not match costs a comparison of type names.
    if (entries.empty()) return view;
    if (unsigned char* const* owned = boost::any_cast<unsigned char*>(&entries[0])) {
        view.data = *owned;
    } else if (const unsigned char* const* lent = boost::any_cast<const unsigned char*>(&entries[0])) {
        view.data = const_cast<unsigned char*>(*lent);
        view.borrowed = true;
    } else {
        return view;
    }
    const std::size_t* const samples = entries.size() > 1 ? boost::any_cast<std::size_t>(&entries[1]) : nullptr;
    if (samples == nullptr) return view;
    view.samplesPerChannel = *samples;
    const std::size_t* const channels = entries.size() > 2 ? boost::any_cast<std::size_t>(&entries[2]) : nullptr;
    if (channels == nullptr) return view;
    view.channels = *channels;
    const AudioDataType* const type = entries.size() > 3 ? boost::any_cast<AudioDataType>(&entries[3]) : nullptr;
    if (type == nullptr) return view;
    view.type = *type;
    view.complete = entries.size() == 4;
    return view;
}

// The block of a record that holds exactly `count` samples in a block of its
// own, every entry of the layout's type and the sizes addressable, taken
// out of the record (its data entry emptied in place); null otherwise, the
// record untouched. One pass over the four entries, each type checked once:
// nearly every read is one such record, which the view above reads entry
// by entry with its fallbacks.
unsigned char* takeWholeBlock(void* record, std::size_t count) noexcept {
    if (record == nullptr) return nullptr;
    auto& entries = *static_cast<std::vector<boost::any>*>(record);
    if (entries.size() != 4) return nullptr;
    unsigned char** const owned = boost::any_cast<unsigned char*>(&entries[0]);
    if (owned == nullptr || *owned == nullptr) return nullptr;
    const std::size_t* const samples = boost::any_cast<std::size_t>(&entries[1]);
    if (samples == nullptr || *samples != count) return nullptr;
    const std::size_t* const channels = boost::any_cast<std::size_t>(&entries[2]);
    const AudioDataType* const type = boost::any_cast<AudioDataType>(&entries[3]);
    std::size_t sampleSize = 0;
    std::size_t frameBytes = 0;
    std::size_t blockBytes = 0;
    if (channels == nullptr || type == nullptr || !findAudioSampleSize(*type, sampleSize) ||
        !multiplySizes(sampleSize, *channels, frameBytes) || !multiplySizes(frameBytes, count, blockBytes)) {
        return nullptr;
    }
    unsigned char* const block = *owned;
    *owned = nullptr;
    return block;
}

// Frees a record's own block and leaves its data entry empty, in place (a
// new value would allocate), so that the record can go back to the channel.
void emptyDataEntry(void* record) noexcept {
    if (record == nullptr) return;
    auto& entries = *static_cast<std::vector<boost::any>*>(record);
    if (entries.empty()) return;
    if (auto* owned = boost::any_cast<unsigned char*>(&entries[0])) {
        delete[] *owned;
        *owned = nullptr;
    }
}

}  // namespace

fmmfb2audioreader::fmmfb2audioreader(const std::u16string& fileName, const char* devicePluginPath,
                                     const char* converterPluginPath, std::size_t inputStreamLimit)
    : fmmfb2filereader(fileName, devicePluginPath, converterPluginPath, inputStreamLimit,
                       new AudioEventHandler()) {}

fmmfb2audioreader::~fmmfb2audioreader() = default;

bool fmmfb2audioreader::isEndOfStream() { return isEoF(); }

void fmmfb2audioreader::setStartSampleOption() {
    // The value replaced in place once it is a double: assigning the any
    // made a holder and freed the old one, at every seek.
    if (double* held = boost::any_cast<double>(&startSampleOption))
        *held = static_cast<double>(startSample);
    else
        startSampleOption = static_cast<double>(startSample);
}

void fmmfb2audioreader::getOpenOptions(std::map<std::string, void*>& options) {
    // Every open and every rewind starts at the beginning of the file; only
    // a seek asks for another start, for the one open it makes.
    setStartSampleOption();
    options[START_SAMPLE] = &startSampleOption;
}

void fmmfb2audioreader::keepInitResults(const std::map<std::string, void*>& results) {
    properties = InitAnswers(results).audio();
    std::size_t size = 0;
    announcedFrameBytes = 0;
    if (properties.numChannels && properties.dataType && findAudioSampleSize(*properties.dataType, size))
        multiplySizes(size, *properties.numChannels, announcedFrameBytes);
}

AudioProperties fmmfb2audioreader::getAudioProperties() const { return properties; }

void fmmfb2audioreader::open() {
    startSample = 0;
    fmmfb2filereader::open();
    position = 0;
}

void fmmfb2audioreader::resetStreamPosition() {
    startSample = 0;
    fmmfb2filereader::resetStreamPosition();
    position = 0;
}

void fmmfb2audioreader::seek(std::uint64_t sample) {
    // Throws "NotOpen" before the channel has streams. Not isEoF(): asking a
    // device that produces on the caller's thread whether it is done makes a
    // record at the old position, which the seek then throws away (one read
    // and one block per seek of a WAV).
    requireOpen();
    // Every whole number up to 2^53 is a double; above, the start would be
    // rounded to another sample.
    if (sample > (std::uint64_t{1} << 53)) {
        throw Exception("SeekOutOfRange", "The sample to seek to is beyond what a file can hold");
    }
    if (sample == position) return;
    startSample = sample;
    try {
        // This class's own options are the start alone, kept in a map of
        // their own: a map made for each seek cost its node and key, about
        // 400 instructions of a seek's 1,400. A class derived from this one
        // may add its own options: it is asked, as every open asks it.
        if (typeid(*this) == typeid(fmmfb2audioreader)) {
            if (seekOptions.empty()) seekOptions[START_SAMPLE] = &startSampleOption;
            setStartSampleOption();
            restartStream(seekOptions);
        } else {
            restartStream();
        }
    } catch (...) {
        startSample = 0;
        throw;
    }
    startSample = 0;
    position = sample;
}

std::uint64_t fmmfb2audioreader::tell() const { return position; }

std::size_t fmmfb2audioreader::readAudio(unsigned char** samples, std::size_t numSamples) {
    if (samples == nullptr) {
        throw Exception("InvalidArgument", "readAudio needs a place for the address of the samples");
    }
    *samples = nullptr;
    requireOpen();
    // Up to none: nothing is taken from the stream.
    if (numSamples == 0) return 0;

    reader::RecordList list(recordScratch);
    std::vector<void*>& records = list.records();
    const std::size_t count = readDataFromInputStream(records, numSamples, nullptr, 0);
    if (count == 0) return 0;
    // One record that holds exactly the samples asked for hands its own block
    // over: it is an array the host may release as it would ours, and small
    // reads cut from the device's records then cost one copy, not two.
    if (records.size() == 1) {
        if (unsigned char* const block = takeWholeBlock(records.front(), count)) {
            void* const record = records.front();
            records.clear();
            recycleRecord(record);
            *samples = block;
            position += count;
            return count;
        }
    }

    // A type outside the table has no size: refuse the read before anything
    // is sized or copied (the list releases every record).
    const AudioRecordView first = viewAudioRecord(records.empty() ? nullptr : records.front());
    std::size_t sampleSize = 0;
    bool known = findAudioSampleSize(first.type, sampleSize);
    for (std::size_t i = 1; known && i < records.size(); ++i) {
        std::size_t size = 0;
        known = findAudioSampleSize(viewAudioRecord(records[i]).type, size);
    }
    if (!known) throw Exception("InvalidDataType", "The device delivered samples of an unknown sample type");
    std::size_t frameBytes = 0;
    std::size_t blockBytes = 0;
    if (!multiplySizes(sampleSize, first.channels, frameBytes) ||
        !multiplySizes(frameBytes, count, blockBytes)) {
        throw Exception("InvalidArgument", "The samples delivered are too large to be addressed");
    }
    std::unique_ptr<unsigned char[]> block(new unsigned char[blockBytes]);

    // The block is sized from the first record and the count. A device that
    // changes channels or type within one read, or whose records do not add
    // up to the count, gets its copies cut at the end of the block; a part
    // the records leave unfilled is zeroed, never handed over uninitialised.
    std::size_t offset = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const AudioRecordView view = i == 0 ? first : viewAudioRecord(records[i]);
        std::size_t size = 0;
        findAudioSampleSize(view.type, size);
        std::size_t recordBytes = 0;
        if (!multiplySizes(size, view.channels, recordBytes) ||
            !multiplySizes(recordBytes, view.samplesPerChannel, recordBytes)) {
            recordBytes = blockBytes - offset;
        }
        const std::size_t copied = std::min(recordBytes, blockBytes - offset);
        if (view.data != nullptr && copied != 0) {
            pellorplugin::copyBlock(block.get() + offset, view.data, copied);
            offset += copied;
        }
        emptyDataEntry(records[i]);
        // Only a record read in the layout's types goes back to be filled again.
        if (view.complete)
            recycleRecord(list.take(i));
        else
            list.release(i);
    }
    if (offset < blockBytes) std::memset(block.get() + offset, 0, blockBytes - offset);

    *samples = block.release();
    position += count;
    return count;
}

std::size_t fmmfb2audioreader::readAudioInto(unsigned char* samples, std::size_t numSamples) {
    if (samples == nullptr) {
        throw Exception("InvalidArgument", "readAudioInto needs memory for the samples");
    }
    requireOpen();
    if (numSamples == 0) return 0;
    if (announcedFrameBytes == 0) {
        throw Exception("InvalidDataType", "The device did not announce the samples' type and channel count");
    }
    std::size_t bufferBytes = 0;
    if (!multiplySizes(announcedFrameBytes, numSamples, bufferBytes)) {
        throw Exception("InvalidArgument", "The samples asked for are too large to be addressed");
    }

    reader::RecordList list(recordScratch);
    std::vector<void*>& records = list.records();
    const std::size_t count = readDataFromInputStream(records, numSamples, samples, bufferBytes);
    if (count == 0) return 0;

    // Checked before anything is written: a record of another frame size
    // would be read as the wrong samples (the list releases every record).
    for (void* record : records) {
        const AudioRecordView view = viewAudioRecord(record);
        std::size_t size = 0;
        if (!findAudioSampleSize(view.type, size) || size * view.channels != announcedFrameBytes) {
            throw Exception("InvalidDataType",
                            "The device delivered samples of another type or channel count than it announced");
        }
    }
    const std::size_t countBytes = count * announcedFrameBytes;  // count <= numSamples: no overflow
    std::size_t offset = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const AudioRecordView view = viewAudioRecord(records[i]);
        std::size_t recordBytes = 0;
        if (!multiplySizes(announcedFrameBytes, view.samplesPerChannel, recordBytes)) recordBytes = countBytes - offset;
        const std::size_t copied = std::min(recordBytes, countBytes - offset);
        // A record the device wrote in place is already where it belongs.
        if (view.data != nullptr && copied != 0 && view.data != samples + offset) {
            pellorplugin::copyBlock(samples + offset, view.data, copied);
        }
        if (view.data != nullptr) offset += copied;
        emptyDataEntry(records[i]);
        // Only a record read in the layout's types goes back to be filled again.
        if (view.complete)
            recycleRecord(list.take(i));
        else
            list.release(i);
    }
    if (offset < countBytes) std::memset(samples + offset, 0, countBytes - offset);
    position += count;
    return count;
}

}  // namespace multimedia
}  // namespace vennet
