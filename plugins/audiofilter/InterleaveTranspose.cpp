// "InterleaveTranspose": the writer's planar frames to interleaved samples of
// the type the device asked for.
#include <memory>
#include <optional>
#include <string>

#include "pellorplugin/Filter.hpp"
#include "pellorplugin/Options.hpp"
#include "vennet/DataTypes.hpp"
#include "vennet/OptionKeys.hpp"
#include "vmmaudio/AudioRecord.hpp"
#include "vmmaudio/SampleConversion.hpp"

namespace {

namespace option = vennet::multimedia::option;

constexpr const char* COMPONENT = "vmm:audiofilter";
constexpr const char* ERROR_KEY = "Unexpected";
const std::u16string TRANSFORM = u"InterleaveTranspose";

// Open options settle the output sample type, and each record is then converted with it into a
// newly allocated record. That type is the one piece of state kept between calls, so processing
// depends on the last open.
class InterleaveTranspose final : public pellorplugin::FilterBase {
public:
    InterleaveTranspose() : FilterBase(COMPONENT, ERROR_KEY) {}

protected:
    void doConfigure(const pellorplugin::OptionMap& filterOptions) override {
        // The writer sends its filter settings with the open options; the
        // filter's own map is empty, and anything in it is a mistake.
        if (!filterOptions.empty()) {
            throw pellorplugin::PluginError(ERROR_KEY, "unknown filter option \"" +
                                                           filterOptions.begin()->first + "\"");
        }
    }

    // Absent, null or empty values all leave the output type unset. A refused transform throws
    // before the previous type is touched.
    void doOpen(const pellorplugin::OptionMap& openOptions) override {
        checkTransform(openOptions);
        // Cleared before the lookups, so an early return or a throw below cannot leave the type of
        // an earlier open in force.
        outputType_.reset();
        auto it = openOptions.find(option::FILTER_OUTPUT_DATA_TYPE);
        if (it == openOptions.end() || it->second == nullptr) return;
        const auto* value = static_cast<const boost::any*>(it->second);
        if (value->empty()) return;
        const auto* name = boost::any_cast<std::u16string>(value);
        if (name == nullptr) {
            throw pellorplugin::PluginError(ERROR_KEY, "FilterOutputDataType must be a UTF-16 text");
        }
        // The empty name is "unspecified": keep the input's type.
        if (name->empty()) return;
        AudioDataType type;
        if (!vennet::multimedia::findAudioDataTypeNamed(*name, type)) {
            throw pellorplugin::PluginError(ERROR_KEY, "FilterOutputDataType names no sample type");
        }
        outputType_ = type;
    }

    // Reads planar input and leaves it unchanged: two channels of three frames, L0 L1 L2 R0 R1 R2,
    // come out as L0 R0 L1 R1 L2 R2.
    pellorplugin::Record* doProcess(const pellorplugin::Record& input, std::size_t) override {
        const vmmaudio::AudioRecordView in = vmmaudio::parseAudioRecord(input, ERROR_KEY);
        const AudioDataType outType = outputType_.value_or(in.type);
        // Parsing checked the product for the input type only, and a wider output type needs its
        // own check: 3 frames of 2 channels take 12 bytes at 2 bytes a sample, but 24 at 4.
        const std::size_t outBytes =
            vmmaudio::checkedBytes(in.frames, in.channels, vmmaudio::sampleSize(outType), ERROR_KEY);
        // Not zeroed: interleave writes every byte.
        std::unique_ptr<unsigned char[]> out(new unsigned char[outBytes]);
        // A record without samples may carry a null data pointer, which must not reach the copy
        // loops.
        if (outBytes != 0) {
            vmmaudio::interleave(in.type, in.data, outType, out.get(), in.frames, in.channels);
        }
        return vmmaudio::makeAudioRecord(std::move(out), in.frames, in.channels, outType);
    }

    // Frees the sample array with delete[], matching the new[] in doProcess.
    void doRelease(pellorplugin::Record* record) override { vmmaudio::releaseAudioRecord(record); }

private:
    static void checkTransform(const pellorplugin::OptionMap& openOptions) {
        auto it = openOptions.find(option::FILTER_TRANSFORM_TYPE);
        if (it == openOptions.end() || it->second == nullptr) return;
        // An empty value also gives a null name here, so it is refused, whereas an absent or null
        // option is accepted.
        const auto* name = boost::any_cast<std::u16string>(static_cast<const boost::any*>(it->second));
        if (name == nullptr || *name != TRANSFORM) {
            throw pellorplugin::PluginError(ERROR_KEY, "the audio filter only does InterleaveTranspose");
        }
    }

    // Unset means each record keeps its own input type.
    std::optional<AudioDataType> outputType_;
};

}  // namespace

PELLORPLUGIN_DEFINE(pellorplugin::PluginKind::Filter, "vmm_audiofilter", InterleaveTranspose)
