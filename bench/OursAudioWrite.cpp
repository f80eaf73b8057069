// Ours: writes generated stereo 48 kHz audio through the public writer,
// planar blocks as the writer takes them: int16 for WAV and FLAC (stored as
// 16-bit), float for OGG Vorbis and AAC (the writer's defaults).
#include <string>
#include <vector>

#include <vennet/multimedia.hpp>

#include "BenchCommon.hpp"

namespace mm = vennet::multimedia;

// Feeds a repeating one-second signal to the writer in blocks of BLOCK samples per channel until
// SECONDS are written, then prints the number of samples per channel. The file extension decides
// the sample type, and the writer must have its rate, channels and types before it is opened. The
// signal is computed before the writer exists, and exceptions from the writer end the program with
// their message.
int main(int argc, char** argv) {
    if (argc != 4) bench::fail("usage: ours_audio_write OUT BLOCK SECONDS");
    const std::string path = argv[1];
    const std::size_t block = bench::parseCount(argv[2]);
    const std::size_t total = bench::parseCount(argv[3]) * bench::kRate;
    const std::string ext = path.substr(path.find_last_of('.') + 1);
    const bool pcm = ext == "wav" || ext == "flac";
    const std::string device = bench::pluginPath("vmm_audiodevice");
    const std::string converter = bench::pluginPath("vmm_audioconverter");
    const std::string filter = bench::pluginPath("vmm_audiofilter");
    const bench::SignalTable table;
    try {
        mm::tmmfb2audiowriter writer(std::u16string(path.begin(), path.end()), device.c_str(), converter.c_str(),
                                     filter.c_str());
        writer.setSampleRate(bench::kRate);
        writer.setNumChannels(bench::kChannels);
        writer.setInputDataType(pcm ? AUDIO_INT16 : AUDIO_SINGLE);
        // For the other formats the file's type is left unset, so the writer picks it.
        if (pcm) writer.setFileDataType(AUDIO_INT16);
        writer.open();
        // Just the buffer of the chosen type gets memory; the other stays empty and is not
        // touched.
        std::vector<std::int16_t> shorts(pcm ? block * bench::kChannels : 0);
        std::vector<float> floats(pcm ? 0 : block * bench::kChannels);
        for (std::size_t done = 0; done < total;) {
            // The last block may be shorter: 48000 samples in blocks of 1024 end with one of 896,
            // and planarBlock then puts the second channel at 896.
            const std::size_t n = std::min(block, total - done);
            if (pcm) {
                bench::planarBlock(table.int16, done, n, shorts.data());
                writer.writeAudio(reinterpret_cast<const unsigned char*>(shorts.data()), n, AUDIO_INT16);
            } else {
                bench::planarBlock(table.single, done, n, floats.data());
                writer.writeAudio(reinterpret_cast<const unsigned char*>(floats.data()), n, AUDIO_SINGLE);
            }
            done += n;
        }
        writer.close();
        bench::report("ours_audio_write", total, 0);
    } catch (const std::exception& e) {
        bench::fail(e.what());
    }
    return 0;
}
