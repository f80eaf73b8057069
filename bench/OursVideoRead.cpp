// Ours: reads every frame of a video file through the public reader into one
// host buffer (column-major planes, height x width x bands).
#include <string>
#include <vector>

#include <vennet/multimedia.hpp>

#include "BenchCommon.hpp"

namespace mm = vennet::multimedia;

int main(int argc, char** argv) {
    if (argc != 2) bench::fail("usage: ours_video_read FILE");
    const std::u16string name(argv[1], argv[1] + std::strlen(argv[1]));
    const std::string device = bench::pluginPath("vmm_videodevice");
    const std::string converter = bench::pluginPath("vmm_videoconverter");
    try {
        // The frame's size comes from the properties, as a host must learn it.
        const mm::VideoProperties p = mm::getVideoProperties(name, device.c_str(), converter.c_str());
        if (!p.width || !p.height) bench::fail("no video");
        std::size_t element = 1;
        mm::findVideoElementSize(p.dataType.value_or(VIDEO_UINT8), element);
        const std::size_t bytes = *p.width * *p.height * p.bands.value_or(3) * element;
        std::vector<unsigned char> frame(bytes);
        mm::fmmfb2videoreader reader(name, device.c_str(), converter.c_str(), 0);
        reader.open();
        std::uint64_t frames = 0, sum = 0;
        while (reader.readVideo(frame.data(), 1) == 1) {
            sum += bench::frameChecksum(frame.data(), bytes);
            ++frames;
        }
        reader.close();
        bench::report("ours_video_read", frames, sum);
    } catch (const std::exception& e) {
        bench::fail(e.what());
    }
    return 0;
}
