// reliability_helper <action> ...: one read or write through the public API
// in a process of its own, so that tests can put resource limits on it and
// tell a crash or a hang from an exception. Prints what happened, one item a
// line, and exits 0 unless the arguments are wrong:
//   written <frames per channel or frames accepted>
//   first <exception name>|<what>      (the first exception, if any)
//   close ok | close <name>|<what>
//   read <samples per channel or frames>  /  end clean | end <name>|<what>
//   peak_rss_kb <VmHWM>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ReliabilitySupport.hpp"
#include "vennet/multimedia.hpp"

namespace vm = vennet::multimedia;
using namespace reliability;

namespace {

void report(const char* what, const vm::Exception& e) { std::printf("%s %s|%s\n", what, e.name(), e.what()); }

// write-audio <path> <frames> <channels> <rate> [device converter filter]
int writeAudio(char** argv, int argc) {
    const std::string path = argv[0];
    const std::size_t frames = std::stoull(argv[1]), channels = std::stoull(argv[2]), rate = std::stoull(argv[3]);
    const std::string device = argc > 4 ? argv[4] : AUDIO_DEVICE, converter = argc > 5 ? argv[5] : AUDIO_CONVERTER,
                      filter = argc > 6 ? argv[6] : AUDIO_FILTER;
    std::size_t written = 0;
    try {
        vm::tmmfb2audiowriter writer(u16(path), device.c_str(), converter.c_str(), filter.c_str());
        writer.setSampleRate(rate);
        writer.setNumChannels(channels);
        writer.setInputDataType(AUDIO_INT16);
        writer.setFileDataType(AUDIO_INT16);
        writer.open();
        try {
            while (written < frames) {
                const std::size_t n = std::min<std::size_t>(AUDIO_BLOCK, frames - written);
                const std::vector<std::int16_t> block = planarBlock(written, n, channels);
                writer.writeAudio(reinterpret_cast<const unsigned char*>(block.data()), n, AUDIO_INT16);
                written += n;
            }
        } catch (const vm::Exception& e) {
            report("first", e);
        }
        std::printf("written %zu\n", written);
        std::fflush(stdout);
        try {
            writer.close();
            std::printf("close ok\n");
        } catch (const vm::Exception& e) {
            report("close", e);
        }
    } catch (const vm::Exception& e) {
        std::printf("written %zu\n", written);
        report("first", e);
    }
    return 0;
}

// write-video <path> <frames> <width> <height> <file type>
int writeVideo(char** argv, int) {
    const std::string path = argv[0];
    const std::size_t frames = std::stoull(argv[1]), width = std::stoull(argv[2]), height = std::stoull(argv[3]);
    const auto type = static_cast<MMFileType>(std::stoi(argv[4]));
    std::size_t written = 0;
    try {
        vm::tmmfb2videowriter writer(u16(path), VIDEO_DEVICE, VIDEO_CONVERTER, VIDEO_FILTER);
        writer.setWidth(width);
        writer.setHeight(height);
        writer.setVideoDataType(VIDEO_UINT8);
        writer.setFourCC(FOURCC_RAW_3_PLANES);
        writer.setFrameRate(25);
        writer.setFileType(type);
        writer.open();
        std::vector<unsigned char> planes(3 * width * height);
        try {
            for (; written < frames; ++written) {
                std::fill(planes.begin(), planes.end(), frameValue(written));
                writer.writeVideo(planes.data(), planes.data() + width * height, planes.data() + 2 * width * height);
            }
        } catch (const vm::Exception& e) {
            report("first", e);
        }
        std::printf("written %zu\n", written);
        std::fflush(stdout);
        try {
            writer.close();
            std::printf("close ok\n");
        } catch (const vm::Exception& e) {
            report("close", e);
        }
    } catch (const vm::Exception& e) {
        std::printf("written %zu\n", written);
        report("first", e);
    }
    return 0;
}

// read-audio <path>: to the end, or the first exception.
int readAudio(char** argv, int) {
    std::size_t total = 0;
    try {
        vm::fmmfb2audioreader reader(u16(argv[0]), AUDIO_DEVICE, AUDIO_CONVERTER, 0);
        reader.open();
        for (;;) {
            unsigned char* samples = nullptr;
            const std::size_t n = reader.readAudio(&samples, 4096);
            delete[] samples;
            if (n == 0) break;
            total += n;
        }
        reader.close();
        std::printf("read %zu\nend clean\n", total);
    } catch (const vm::Exception& e) {
        std::printf("read %zu\n", total);
        report("end", e);
    }
    return 0;
}

// read-video <path>: frames sized from the media information, to the end.
int readVideo(char** argv, int) {
    std::size_t total = 0;
    try {
        const vm::VideoProperties p = vm::getVideoProperties(u16(argv[0]), VIDEO_DEVICE, VIDEO_CONVERTER);
        std::printf("size %zu %zu %zu\n", p.width.value_or(0), p.height.value_or(0), p.bands.value_or(0));
        std::size_t element = 0;
        if (p.dataType) vm::findVideoElementSize(*p.dataType, element);
        const std::size_t bytes = p.width.value_or(0) * p.height.value_or(0) * p.bands.value_or(0) * element;
        // A host would refuse a frame this large; so does the helper.
        if (bytes > (std::size_t{256} << 20)) throw vm::Exception("HostRefused", "frame too large for the host");
        // A guard zone after the frame shows a frame larger than the header said, in any build.
        constexpr std::size_t GUARD = 1 << 20;
        std::vector<unsigned char> frame(bytes + GUARD, 0xAB);
        auto overrun = [&] {
            for (std::size_t i = bytes; i < frame.size(); ++i)
                if (frame[i] != 0xAB) return true;
            return false;
        };
        vm::fmmfb2videoreader reader(u16(argv[0]), VIDEO_DEVICE, VIDEO_CONVERTER, 0);
        reader.open();
        while (reader.readVideo(frame.data(), 1) == 1) {
            ++total;
            if (overrun()) {
                std::printf("overrun frame %zu\n", total);
                break;
            }
        }
        reader.close();
        std::printf("read %zu\nend clean\n", total);
    } catch (const vm::Exception& e) {
        std::printf("read %zu\n", total);
        report("end", e);
    }
    return 0;
}

// info-audio <path>
int infoAudio(char** argv, int) {
    try {
        const vm::AudioProperties p = vm::getAudioProperties(u16(argv[0]), AUDIO_DEVICE, AUDIO_CONVERTER);
        std::printf("channels %zu\ntotal %llu\nend clean\n", p.numChannels.value_or(0),
                    static_cast<unsigned long long>(p.totalSamples.value_or(0)));
    } catch (const vm::Exception& e) {
        report("end", e);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: reliability_helper <action> <path> ...\n");
        return 2;
    }
    const std::string action = argv[1];
    int result = 2;
    if (action == "write-audio" && argc >= 6) result = writeAudio(argv + 2, argc - 2);
    else if (action == "write-video" && argc >= 7) result = writeVideo(argv + 2, argc - 2);
    else if (action == "read-audio") result = readAudio(argv + 2, argc - 2);
    else if (action == "read-video") result = readVideo(argv + 2, argc - 2);
    else if (action == "info-audio") result = infoAudio(argv + 2, argc - 2);
    else std::fprintf(stderr, "reliability_helper: bad arguments\n");
    std::printf("peak_rss_kb %ld\n", peakRssKb());
    return result;
}
