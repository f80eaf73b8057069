// Ours: seeks to random samples through the public reader, each followed by
// a read of BLOCK samples per channel, as a host that jumps about does.
#include <cstring>
#include <memory>
#include <string>

#include <vennet/multimedia.hpp>

#include "BenchCommon.hpp"

namespace mm = vennet::multimedia;

int main(int argc, char** argv) {
    if (argc != 4) bench::fail("usage: ours_audio_seek FILE SEEKS BLOCK");
    const std::u16string name(argv[1], argv[1] + std::strlen(argv[1]));
    const std::size_t seeks = bench::parseCount(argv[2]);
    const std::size_t block = bench::parseCount(argv[3]);
    const std::string device = bench::pluginPath("vmm_audiodevice");
    const std::string converter = bench::pluginPath("vmm_audioconverter");
    try {
        // The type, channels and length from the reader's own open, as the
        // peer's from its sf_open: the file is opened once on both sides.
        mm::fmmfb2audioreader reader(name, device.c_str(), converter.c_str(), 0);
        reader.open();
        const mm::AudioProperties p = reader.getAudioProperties();
        std::size_t size = 0;
        if (!p.dataType || !p.numChannels || !p.totalSamples || !mm::findAudioSampleSize(*p.dataType, size))
            bench::fail("no audio of known length");
        const std::size_t frameBytes = size * *p.numChannels;
        std::uint64_t frames = 0;
        bench::StreamChecksum sum;
        for (const std::uint64_t target : bench::seekTargets(*p.totalSamples, seeks)) {
            reader.seek(target);
            for (std::size_t left = block; left > 0;) {
                unsigned char* samples = nullptr;
                const std::size_t got = reader.readAudio(&samples, left);
                std::unique_ptr<unsigned char[]> owned(samples);
                if (got == 0) break;
                sum.add(samples, got * frameBytes);
                frames += got;
                left -= got;
            }
        }
        reader.close();
        bench::report("ours_audio_seek", frames, sum.value());
    } catch (const std::exception& e) {
        bench::fail(e.what());
    }
    return 0;
}
