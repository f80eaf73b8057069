// Ours: writes generated 1280x720 RGB frames through the public writer, as
// column-major planes, to the format the extension (and "mjpeg") names.
#include <string>
#include <vector>

#include <vennet/multimedia.hpp>

#include "BenchCommon.hpp"

namespace mm = vennet::multimedia;

// Builds a small set of RGB test frames up front, sets the writer up by the format word, then
// hands over as many frames as asked by cycling through the prepared ones. The format and the
// frame's shape are set before open(), and the frame loop runs between open() and close(). The
// reported sum is 0 because nothing is read back here.
int main(int argc, char** argv) {
    if (argc != 6) bench::fail("usage: ours_video_write OUT raw|mjpeg|h264|mj2 WIDTH HEIGHT FRAMES");
    const std::string path = argv[1], kind = argv[2];
    const std::size_t w = bench::parseCount(argv[3]), h = bench::parseCount(argv[4]);
    const std::size_t count = bench::parseCount(argv[5]);
    // Each frame is one block of w * h * 3 bytes, filled down columns, then across, then band by
    // band. At 1280x720, row 2, column 1 of band 1 lands at 2 + 720 * (1 + 1280) = 922322.
    std::vector<std::vector<unsigned char>> frames(bench::kPatternFrames, std::vector<unsigned char>(w * h * 3));
    for (std::size_t f = 0; f < frames.size(); ++f)
        for (std::size_t b = 0; b < 3; ++b)
            for (std::size_t c = 0; c < w; ++c)
                for (std::size_t r = 0; r < h; ++r) frames[f][r + h * (c + w * b)] = bench::pixel(r, c, b, f);
    const std::string device = bench::pluginPath("vmm_videodevice");
    const std::string converter = bench::pluginPath("vmm_videoconverter");
    const std::string filter = bench::pluginPath("vmm_videofilter");
    try {
        mm::tmmfb2videowriter writer(std::u16string(path.begin(), path.end()), device.c_str(), converter.c_str(),
                                     filter.c_str());
        writer.setWidth(w);
        writer.setHeight(h);
        writer.setVideoDataType(VIDEO_UINT8);
        writer.setFourCC(FOURCC_RAW_3_PLANES);
        writer.setFrameRate(30.0);
        if (kind == "h264") {
            writer.setFileType(MMFILE_MPEG4);
        } else if (kind == "mj2") {
            writer.setFileType(MMFILE_LOSSY_CAPABLE);  // lossless unless "Lossy" is asked
        } else if (kind == "mjpeg") {
            writer.setFileType(MMFILE_MJPEG_CAPABLE);
            writer.setCompressionMethod("MJPEG Compressor");
        } else {
            // Taken for "raw" and for every word not matched above.
            writer.setFileType(MMFILE_UNCOMPRESSED_AVI);
        }
        writer.open();
        const std::size_t plane = w * h;
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned char* f = frames[i % frames.size()].data();
            // The three planes lie back to back in one buffer, so at 1280x720 they start at bytes
            // 0, 921600 and 1843200.
            writer.writeVideo(f, f + plane, f + 2 * plane);
        }
        // Closed before the report, so an exception while finishing the file ends in the handler
        // below instead of after a printed result.
        writer.close();
        bench::report("ours_video_write", count, 0);
    } catch (const std::exception& e) {
        bench::fail(e.what());
    }
    return 0;
}
