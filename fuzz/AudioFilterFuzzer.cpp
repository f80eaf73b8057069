// The audio filter on fuzzed frame records and options: options and record
// entries from the input, samples from what is left of it. A frame record
// that the filter accepts must come out as an interleaved record of the
// same frames and channels and of a type in the table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FilterSupport.hpp"
#include "FuzzSupport.hpp"
#include "vennet/DataTypes.hpp"

using namespace fuzzsupport;

namespace {

const std::vector<std::u16string> TYPE_NAMES = {u"double", u"single", u"int8",  u"uint8",
                                                u"int16",  u"uint16", u"int32", u"uint32",
                                                u"",       u"int24",  u"uint24"};

void checkOutput(const pellorplugin::Record& out, std::size_t frames, std::size_t channels) {
    if (out.size() != 4) std::abort();
    const auto* data = boost::any_cast<unsigned char*>(&out[0]);
    const auto* f = boost::any_cast<std::size_t>(&out[1]);
    const auto* c = boost::any_cast<std::size_t>(&out[2]);
    const auto* t = boost::any_cast<AudioDataType>(&out[3]);
    std::size_t size = 0;
    if (data == nullptr || f == nullptr || c == nullptr || t == nullptr) std::abort();
    if (*f != frames || *c != channels || !vennet::multimedia::findAudioSampleSize(*t, size)) std::abort();
    // Touch every byte the record claims, so that a short buffer shows.
    volatile unsigned char sink = 0;
    for (std::size_t i = 0; i < frames * channels * size; ++i) sink = sink ^ (*data)[i];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider in(bytes, size);
    std::unique_ptr<pellorplugin::IFilter> filter = makeFilter(AUDIO_FILTER);

    FuzzOptions configure;
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) configure.addText(in, "Unknown", TYPE_NAMES);
    if (!filter->configure(configure.map)) return 0;

    FuzzOptions open;
    open.addText(in, "FilterTransformType", {u"InterleaveTranspose"});
    open.addText(in, "FilterOutputDataType", TYPE_NAMES);
    if (!filter->open(open.map)) return 0;

    for (int round = in.ConsumeIntegralInRange<int>(1, 3); round > 0 && in.remaining_bytes() > 0; --round) {
        // Mostly a type in the table; sometimes any value at all.
        const std::int32_t type = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int32_t>(0, 10)
                                                   : in.ConsumeIntegral<std::int32_t>();
        std::size_t sampleSize = 0;
        if (!vennet::multimedia::findAudioSampleSize(type, sampleSize)) sampleSize = 1;
        const std::size_t channels = in.ConsumeIntegralInRange<std::size_t>(0, 40);
        const int shape = in.ConsumeIntegralInRange<int>(0, 15);
        const std::size_t available = in.remaining_bytes();
        // The writer always passes as many bytes as the record claims.
        std::size_t frames = channels == 0 ? in.ConsumeIntegralInRange<std::size_t>(0, 1 << 16)
                                           : available / (channels * sampleSize);
        std::vector<unsigned char> samples = in.ConsumeBytes<unsigned char>(frames * channels * sampleSize);
        samples.push_back(0);  // a valid pointer also for zero bytes

        pellorplugin::Record record{static_cast<const unsigned char*>(samples.data()), frames, channels,
                                    static_cast<AudioDataType>(type)};
        // Malformed records: a wrong entry type, a missing or an extra entry.
        if (shape == 0) record[1] = static_cast<int>(frames);
        if (shape == 1) record[3] = static_cast<double>(type);  // (an int32_t type is accepted)
        if (shape == 2) record.pop_back();
        if (shape == 3) record.push_back(std::string("extra"));
        if (shape == 4) record[0] = static_cast<const char*>(nullptr);
        if (shape == 5 && channels > 1) record[1] = SIZE_MAX / channels + 1;  // product overflows

        const bool malformed = shape <= 4 || (shape == 5 && channels > 1) ||
                               !vennet::multimedia::findAudioSampleSize(type, sampleSize);
        pellorplugin::Record* out = nullptr;
        if (filter->process(record, frames, out)) {
            if (out == nullptr || malformed) std::abort();  // a record to refuse was accepted
            checkOutput(*out, frames, channels);
            filter->release(out);
        } else if (out != nullptr) {
            std::abort();
        }
    }
    return 0;
}
