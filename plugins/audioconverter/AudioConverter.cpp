// The audio record layout for the framework: units, release, split, copy.
#include <cstring>
#include <memory>

#include "pellorplugin/Converter.hpp"
#include "vmmaudio/AudioRecord.hpp"

namespace {

constexpr const char* COMPONENT = "vmm:audioconverter";
constexpr const char* ERROR_KEY = "Unexpected";

class AudioConverter final : public pellorplugin::ConverterBase {
public:
    AudioConverter() : ConverterBase(COMPONENT, ERROR_KEY) {}

    std::size_t units(const pellorplugin::Record& record) const noexcept override {
        if (record.size() != 4) return 0;
        const auto* frames = boost::any_cast<std::size_t>(&record[1]);
        return frames != nullptr ? *frames : 0;
    }

    std::size_t bytes(const pellorplugin::Record& record) const noexcept override {
        try {
            return vmmaudio::parseAudioRecord(record, ERROR_KEY).bytes;
        } catch (...) {
            return 0;  // a malformed record weighs as one of unknown size
        }
    }

protected:
    void doRelease(pellorplugin::Record* record) override { vmmaudio::releaseAudioRecord(record); }

    pellorplugin::Record* doSplit(pellorplugin::Record& record, std::size_t units) override {
        const vmmaudio::AudioRecordView view = vmmaudio::parseAudioRecord(record, ERROR_KEY);
        auto* owned = boost::any_cast<unsigned char*>(&record[0]);
        if (owned == nullptr) throw pellorplugin::PluginError(ERROR_KEY, "cannot split a borrowed record");
        if (units == 0 || units >= view.frames) {
            throw pellorplugin::PluginError(ERROR_KEY, "cannot split " + std::to_string(view.frames) +
                                                           " samples at " + std::to_string(units));
        }
        const std::size_t frameBytes = view.channels * vmmaudio::sampleSize(view.type);
        const std::size_t headBytes = units * frameBytes;
        const std::size_t tailBytes = view.bytes - headBytes;
        // Interleaved samples: the head is one contiguous run, and so is the tail.
        auto head = std::make_unique<unsigned char[]>(headBytes);
        auto tail = std::make_unique<unsigned char[]>(tailBytes);
        std::memcpy(head.get(), view.data, headBytes);
        std::memcpy(tail.get(), view.data + headBytes, tailBytes);
        pellorplugin::Record* headRecord =
            vmmaudio::makeAudioRecord(std::move(head), units, view.channels, view.type);
        delete[] *owned;
        *owned = tail.release();
        record[1] = view.frames - units;
        return headRecord;
    }

    pellorplugin::Record* doCopy(const pellorplugin::Record& borrowed) override {
        const vmmaudio::AudioRecordView view = vmmaudio::parseAudioRecord(borrowed, ERROR_KEY);
        auto data = std::make_unique<unsigned char[]>(view.bytes);
        if (view.bytes != 0) std::memcpy(data.get(), view.data, view.bytes);
        return vmmaudio::makeAudioRecord(std::move(data), view.frames, view.channels, view.type);
    }
};

}  // namespace

PELLORPLUGIN_DEFINE(pellorplugin::PluginKind::Converter, "vmm_audioconverter", AudioConverter)
