// Ours: reads every frame of a video file through the public reader into one
// host buffer (column-major planes, height x width x bands). With READERS,
// that many readers of the file read side by side in one process, each on
// its own thread, and every one must deliver the same frames.
#include <string>
#include <thread>
#include <vector>

#include <vennet/multimedia.hpp>

#include "BenchCommon.hpp"

namespace mm = vennet::multimedia;

namespace {

struct Result {
    std::uint64_t frames = 0, sum = 0;
    std::string error;
};

void readAll(const std::u16string& name, const std::string& device, const std::string& converter, std::size_t bytes,
             Result& result) {
    try {
        std::vector<unsigned char> frame(bytes);
        mm::fmmfb2videoreader reader(name, device.c_str(), converter.c_str(), 0);
        reader.open();
        while (reader.readVideo(frame.data(), 1) == 1) {
            result.sum += bench::frameChecksum(frame.data(), bytes);
            ++result.frames;
        }
        reader.close();
    } catch (const std::exception& e) {
        result.error = e.what();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) bench::fail("usage: ours_video_read FILE [READERS]");
    const std::u16string name(argv[1], argv[1] + std::strlen(argv[1]));
    const std::size_t readers = argc == 3 ? bench::parseCount(argv[2]) : 1;
    const std::string device = bench::pluginPath("vmm_videodevice");
    const std::string converter = bench::pluginPath("vmm_videoconverter");
    try {
        // The frame's size comes from the properties, as a host must learn it.
        const mm::VideoProperties p = mm::getVideoProperties(name, device.c_str(), converter.c_str());
        if (!p.width || !p.height) bench::fail("no video");
        std::size_t element = 1;
        mm::findVideoElementSize(p.dataType.value_or(VIDEO_UINT8), element);
        const std::size_t bytes = *p.width * *p.height * p.bands.value_or(3) * element;
        std::vector<Result> results(readers);
        if (readers == 1) {
            readAll(name, device, converter, bytes, results[0]);
        } else {
            std::vector<std::thread> threads;
            for (Result& r : results) threads.emplace_back([&, out = &r] { readAll(name, device, converter, bytes, *out); });
            for (std::thread& t : threads) t.join();
        }
        for (const Result& r : results) {
            if (!r.error.empty()) bench::fail(r.error.c_str());
            if (r.frames != results[0].frames || r.sum != results[0].sum) bench::fail("the readers' frames differ");
        }
        bench::report("ours_video_read", results[0].frames, results[0].sum);
    } catch (const std::exception& e) {
        bench::fail(e.what());
    }
    return 0;
}
