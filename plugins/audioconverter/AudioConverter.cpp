// The audio record layout for the framework: units, release, split, copy.
#include <cstring>
#include <memory>
#include <unordered_map>

#include "pellorplugin/BlockCopy.hpp"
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
    void doRelease(pellorplugin::Record* record) override {
        cut_.erase(record);
        vmmaudio::releaseAudioRecord(record);
    }

    // A reader that takes little at a time would otherwise copy the rest of
    // the record at every cut. The head gets its own block; the rest stays
    // where it is, entry 0 keeping the block's start (so the record can
    // always be released as any other) and the bytes already handed out
    // counted here until the record leaves.
    pellorplugin::Record* doSplit(pellorplugin::Record& record, std::size_t units) override {
        const vmmaudio::AudioRecordView view = vmmaudio::parseAudioRecord(record, ERROR_KEY);
        if (boost::any_cast<unsigned char*>(&record[0]) == nullptr)
            throw pellorplugin::PluginError(ERROR_KEY, "cannot split a borrowed record");
        if (units == 0 || units >= view.frames) {
            throw pellorplugin::PluginError(ERROR_KEY, "cannot split " + std::to_string(view.frames) +
                                                           " samples at " + std::to_string(units));
        }
        const std::size_t headBytes = units * view.channels * vmmaudio::sampleSize(view.type);
        std::size_t& taken = cut_[&record];
        std::unique_ptr<unsigned char[]> head(new unsigned char[headBytes]);  // not zeroed: copied over
        pellorplugin::copyBlock(head.get(), view.data + taken, headBytes);
        pellorplugin::Record* headRecord =
            vmmaudio::makeAudioRecord(std::move(head), units, view.channels, view.type);
        taken += headBytes;
        record[1] = view.frames - units;
        return headRecord;
    }

    void doDetach(pellorplugin::Record& record) override {
        const auto it = cut_.find(&record);
        if (it == cut_.end()) return;
        const vmmaudio::AudioRecordView view = vmmaudio::parseAudioRecord(record, ERROR_KEY);
        if (view.bytes != 0) std::memmove(view.data, view.data + it->second, view.bytes);
        cut_.erase(it);
    }

    pellorplugin::Record* doCopy(const pellorplugin::Record& borrowed) override {
        const vmmaudio::AudioRecordView view = vmmaudio::parseAudioRecord(borrowed, ERROR_KEY);
        std::unique_ptr<unsigned char[]> data(new unsigned char[view.bytes]);
        if (view.bytes != 0) pellorplugin::copyBlock(data.get(), view.data, view.bytes);
        return vmmaudio::makeAudioRecord(std::move(data), view.frames, view.channels, view.type);
    }

private:
    // Records cut by doSplit, with the bytes of their block already handed out.
    std::unordered_map<const pellorplugin::Record*, std::size_t> cut_;
};

}  // namespace

PELLORPLUGIN_DEFINE(pellorplugin::PluginKind::Converter, "vmm_audioconverter", AudioConverter)
