// fuzz_seeds <raw folder> <corpus folder>: adds small files written by our
// own writers to the raw folder, then copies every raw file into the corpus
// with the byte that picks its format (by extension) in front.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzSupport.hpp"
#include "vennet/multimedia.hpp"

namespace fs = std::filesystem;
namespace vm = vennet::multimedia;
using namespace fuzzsupport;

namespace {

void writeAudio(const std::string& path) {
    // 800 samples for each of two channels, 50 ms at 16000 Hz. The peak of 8000 below stays well
    // within 16 bits.
    std::vector<std::int16_t> samples(2 * 800);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(8000 * std::sin(0.05 * static_cast<double>(i)));
    // No format is set here, so the extension in the path is all that differs between the calls
    // from main.
    vm::tmmfb2audiowriter writer(u16(path), AUDIO_DEVICE, AUDIO_CONVERTER, AUDIO_FILTER);
    writer.setSampleRate(16000);
    writer.setMpeg4AudioBitRate(32000);
    writer.setNumChannels(2);
    writer.setInputDataType(AUDIO_INT16);
    writer.open();
    // The count is per channel: 1600 values make n = 800. Passing samples.size() would claim twice
    // the buffer.
    const std::size_t n = samples.size() / 2;
    writer.writeAudio(reinterpret_cast<const unsigned char*>(samples.data()), n, AUDIO_INT16);
    writer.close();
}

void writeVideo(const std::string& path, MMFileType type) {
    constexpr std::size_t W = 16, H = 16;
    vm::tmmfb2videowriter writer(u16(path), VIDEO_DEVICE, VIDEO_CONVERTER, VIDEO_FILTER);
    writer.setWidth(W);
    writer.setHeight(H);
    writer.setVideoDataType(VIDEO_UINT8);
    writer.setFourCC(FOURCC_RAW_3_PLANES);
    writer.setFrameRate(5);
    writer.setFileType(type);
    writer.open();
    std::vector<unsigned char> planes(3 * W * H);
    for (int frame = 0; frame < 3; ++frame) {
        // The value wraps at 256: i = 767 in frame 2 gives 5369 + 80 = 5449, stored as 73. As 256
        // * 7 is a multiple of 256, the three planes of a frame are equal, while frames differ by
        // 40.
        for (std::size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<unsigned char>(i * 7 + frame * 40);
        writer.writeVideo(planes.data(), planes.data() + W * H, planes.data() + 2 * W * H);
    }
    writer.close();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds <raw folder> <corpus folder>\n");
        return 2;
    }
    const fs::path raw = argv[1], corpus = argv[2];
    int failures = 0;
    // Runs one writer and counts its failure instead of stopping, so one format that can't be
    // written doesn't cost the others their seeds.
    auto attempt = [&](const char* what, auto&& write) {
        try {
            write();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "fuzz_seeds: %s: %s\n", what, e.what());
            ++failures;
        }
    };
    for (const char* ext : {"wav", "flac", "ogg", "m4a"}) {
        const std::string path = (raw / (std::string("ours.") + ext)).string();
        attempt(ext, [&] { writeAudio(path); });
    }
    attempt("avi", [&] { writeVideo((raw / "ours.avi").string(), MMFILE_UNCOMPRESSED_AVI); });
    attempt("mj2", [&] { writeVideo((raw / "ours.mj2").string(), MMFILE_LOSSLESS_MJ2); });
    attempt("mp4", [&] { writeVideo((raw / "ours.mp4").string(), MMFILE_MPEG4); });

    fs::create_directories(corpus);
    std::size_t made = 0;
    // The raw folder must exist by now, since only the corpus folder is created here and the
    // iterator throws for a missing one. The files written above are picked up along with those
    // already there.
    for (const auto& entry : fs::directory_iterator(raw)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".log") continue;
        const int index = formatIndex(entry.path().extension().string().substr(1));
        if (index < 0) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream out(corpus / entry.path().filename(), std::ios::binary);
        // The fuzz targets take this byte modulo FORMAT_COUNT, which leaves a valid index
        // unchanged: flac is stored as 1 and comes back as 1.
        out.put(static_cast<char>(index));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ++made;
    }
    std::printf("fuzz_seeds: %zu seeds in %s\n", made, corpus.c_str());
    // One failed writer or an empty corpus makes the exit code 1, though the seeds already copied
    // stay in place.
    return failures == 0 && made != 0 ? 0 : 1;
}
