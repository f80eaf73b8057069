// Ours: media information (sample rate, channels, type, length) for every
// file named on the command line, through the public call.
#include <string>

#include <vennet/multimedia.hpp>

#include "BenchCommon.hpp"

namespace mm = vennet::multimedia;

int main(int argc, char** argv) {
    const std::string device = bench::pluginPath("vmm_audiodevice");
    const std::string converter = bench::pluginPath("vmm_audioconverter");
    std::uint64_t sum = 0;
    try {
        for (int i = 1; i < argc; ++i) {
            const mm::AudioProperties p = mm::getAudioProperties(
                std::u16string(argv[i], argv[i] + std::strlen(argv[i])), device.c_str(), converter.c_str());
            sum += static_cast<std::uint64_t>(p.sampleRate.value_or(0)) + p.numChannels.value_or(0) +
                   p.totalSamples.value_or(0);
        }
    } catch (const std::exception& e) {
        bench::fail(e.what());
    }
    bench::report("ours_info", static_cast<std::uint64_t>(argc - 1), sum);
    return 0;
}
