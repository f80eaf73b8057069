// Ours: seeks to random frames through the public reader, each followed by
// reading that one frame, as a host scrubbing through a video does.
#include <cstring>
#include <string>
#include <vector>

#include <vennet/multimedia.hpp>

#include "BenchCommon.hpp"

namespace mm = vennet::multimedia;

int main(int argc, char** argv) {
    if (argc != 3) bench::fail("usage: ours_video_seek FILE SEEKS");
    const std::u16string name(argv[1], argv[1] + std::strlen(argv[1]));
    const std::size_t seeks = bench::parseCount(argv[2]);
    const std::string device = bench::pluginPath("vmm_videodevice");
    const std::string converter = bench::pluginPath("vmm_videoconverter");
    try {
        // The open reader's media information, as vmm takes it: the peer,
        // too, learns the length from the one open it makes.
        mm::fmmfb2videoreader reader(name, device.c_str(), converter.c_str(), 0);
        reader.open();
        const mm::VideoProperties p = reader.getVideoProperties();
        if (!p.width || !p.height || !p.numFrames) bench::fail("no video of known length");
        std::size_t element = 1;
        mm::findVideoElementSize(p.dataType.value_or(VIDEO_UINT8), element);
        const std::size_t bytes = *p.width * *p.height * p.bands.value_or(3) * element;
        std::vector<unsigned char> frame(bytes);
        std::uint64_t frames = 0, sum = 0;
        for (const std::uint64_t target : bench::seekTargets(*p.numFrames, seeks)) {
            reader.seek(target);
            if (reader.readVideo(frame.data(), 1) != 1) bench::fail("no frame " + std::to_string(target));
            sum += bench::frameChecksum(frame.data(), bytes);
            ++frames;
        }
        reader.close();
        bench::report("ours_video_seek", frames, sum);
    } catch (const std::exception& e) {
        bench::fail(e.what());
    }
    return 0;
}
