// The whole public read path on a fuzzed file: the first byte picks the
// format (the file's extension), the rest is the file. Audio formats go
// through fmmfb2audioreader, video formats through fmmfb2videoreader (MPEG-4
// and AVI through both), read to the end. Library exceptions are the expected
// outcome of a bad file; anything else escapes and counts as a crash.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.hpp"
#include "vennet/multimedia.hpp"

namespace vm = vennet::multimedia;
using namespace fuzzsupport;

namespace {

// A fuzzed header may claim more than any test file holds; stop reading
// there (the file is still opened and its first blocks decoded).
constexpr std::size_t MAX_AUDIO_SAMPLES = std::size_t{1} << 22;
constexpr std::size_t MAX_VIDEO_FRAMES = 64;
constexpr std::size_t MAX_FRAME_BYTES = std::size_t{64} << 20;

void readAudio(const std::u16string& path) {
    try {
        vm::fmmfb2audioreader reader(path, AUDIO_DEVICE, AUDIO_CONVERTER, 0);
        reader.open();
        std::size_t total = 0;
        while (total < MAX_AUDIO_SAMPLES && !reader.isEndOfStream()) {
            unsigned char* samples = nullptr;
            const std::size_t got = reader.readAudio(&samples, 4096);
            delete[] samples;
            if (got == 0) break;
            total += got;
        }
        reader.close();
    } catch (const vm::Exception&) {
    }
}

void readVideo(const std::u16string& path) {
    try {
        // A host sizes its frame buffer from the media information.
        const vm::VideoProperties p = vm::getVideoProperties(path, VIDEO_DEVICE, VIDEO_CONVERTER);
        if (!p.width || !p.height || !p.bands || !p.dataType) return;
        std::size_t element = 0;
        if (!vm::findVideoElementSize(*p.dataType, element)) return;
        const std::size_t bytes = *p.width * *p.height * *p.bands * element;
        if (*p.width > 65535 || *p.height > 65535 || bytes > MAX_FRAME_BYTES) return;
        std::vector<unsigned char> frame(bytes == 0 ? 1 : bytes);
        vm::fmmfb2videoreader reader(path, VIDEO_DEVICE, VIDEO_CONVERTER, 0);
        reader.open();
        for (std::size_t n = 0; n < MAX_VIDEO_FRAMES && !reader.isEndOfStream(); ++n) {
            if (reader.readVideo(frame.data(), 1) == 0) break;
        }
        reader.close();
    } catch (const vm::Exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    keepPluginsLoaded();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const Format& format = FORMATS[data[0] % FORMAT_COUNT];
    const std::u16string path = u16(writeScratchFile(format.extension, data + 1, size - 1));
    if (format.audio) readAudio(path);
    if (format.video) readVideo(path);
    return 0;
}
