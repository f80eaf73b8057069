// Media information on a fuzzed file: the first byte picks the format, the
// rest is the file; getAudioProperties and/or getVideoProperties as the
// format allows. Only library exceptions are an expected outcome.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.hpp"
#include "vennet/multimedia.hpp"

namespace vm = vennet::multimedia;
using namespace fuzzsupport;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    keepPluginsLoaded();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const Format& format = FORMATS[data[0] % FORMAT_COUNT];
    const std::u16string path = u16(writeScratchFile(format.extension, data + 1, size - 1));
    if (format.audio) {
        try {
            const vm::AudioProperties p = vm::getAudioProperties(path, AUDIO_DEVICE, AUDIO_CONVERTER);
            // A reported type must be one the table knows.
            std::size_t bytes = 0;
            if (p.dataType && !vm::findAudioSampleSize(*p.dataType, bytes)) std::abort();
        } catch (const vm::Exception&) {
        }
    }
    if (format.video) {
        try {
            const vm::VideoProperties p = vm::getVideoProperties(path, VIDEO_DEVICE, VIDEO_CONVERTER);
            std::size_t bytes = 0;
            if (p.dataType && !vm::findVideoElementSize(*p.dataType, bytes)) std::abort();
        } catch (const vm::Exception&) {
        }
    }
    return 0;
}
