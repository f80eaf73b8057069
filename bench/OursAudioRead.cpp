// Ours: reads a whole audio file through the public reader, block by block,
// as a host does.
#include <memory>
#include <string>

#include <vennet/multimedia.hpp>

#include "BenchCommon.hpp"

namespace mm = vennet::multimedia;

int main(int argc, char** argv) {
    if (argc != 3) bench::fail("usage: ours_audio_read FILE BLOCK");
    const std::u16string name(argv[1], argv[1] + std::strlen(argv[1]));
    const std::size_t block = bench::parseCount(argv[2]);
    const std::string device = bench::pluginPath("vmm_audiodevice");
    const std::string converter = bench::pluginPath("vmm_audioconverter");
    try {
        // The type and channels from the reader's own open, as the peer's
        // from its sf_open: the file is opened once on both sides.
        mm::fmmfb2audioreader reader(name, device.c_str(), converter.c_str(), 0);
        reader.open();
        const mm::AudioProperties p = reader.getAudioProperties();
        std::size_t size = 0;
        if (!p.dataType || !p.numChannels || !mm::findAudioSampleSize(*p.dataType, size)) bench::fail("no audio");
        const std::size_t frameBytes = size * *p.numChannels;
        std::uint64_t frames = 0;
        bench::StreamChecksum sum;
        for (;;) {
            unsigned char* samples = nullptr;
            const std::size_t got = reader.readAudio(&samples, block);
            std::unique_ptr<unsigned char[]> owned(samples);
            if (got == 0) break;
            sum.add(samples, got * frameBytes);
            frames += got;
        }
        reader.close();
        bench::report("ours_audio_read", frames, sum.value());
    } catch (const std::exception& e) {
        bench::fail(e.what());
    }
    return 0;
}
