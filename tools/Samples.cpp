/*
 * Converts between raw sample bytes and numbers, and looks up sample types by name or bit count.
 * sampleValue and storeSample mirror each other: one divides an integer by half its range, the
 * other multiplies by the same factor and clips, so callers can work in doubles whatever type is
 * stored. 24-bit samples have no native C++ type and are handled byte by byte, lowest byte first.
 * No state is kept between calls.
 */
#include "Samples.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <vennet/DataTypes.hpp>

#include "Support.hpp"

namespace vmm {

namespace {

// Goes through memcpy because p may sit at any byte offset in a block, where a cast to T* could be
// misaligned.
template <typename T>
T load(const unsigned char* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <typename T>
void save(T value, unsigned char* p) {
    std::memcpy(p, &value, sizeof value);
}

std::int32_t load24(const unsigned char* p) {
    std::uint32_t u = p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16);
    // Moving the value to the top puts bit 23 in the sign position, and the signed shift copies it
    // down: FF FF FF becomes 0xFFFFFF00, then -1.
    return static_cast<std::int32_t>(u << 8) >> 8;  // sign-extend bit 23
}

}  // namespace

std::size_t sampleSize(AudioDataType type) {
    std::size_t size = 0;
    // AUDIO_UNSPECIFIED is refused even if the lookup finds a size for it.
    if (!vennet::multimedia::findAudioSampleSize(type, size) || type == AUDIO_UNSPECIFIED)
        throw MediaError("the reader delivers samples of an unknown type (" +
                         std::to_string(static_cast<int>(type)) + ")");
    return size;
}

std::string audioTypeName(AudioDataType type) {
    std::string name = vennet::multimedia::audioDataTypeName(type);
    return name.empty() ? "unknown" : name;
}

std::string videoTypeName(VideoDataType type) {
    std::u16string name;
    if (!vennet::multimedia::findVideoDataTypeName(type, name)) return "unknown";
    // Narrowing each char16_t to one char is lossless only while the names stay ASCII.
    return std::string(name.begin(), name.end());  // the names are ASCII
}

std::optional<AudioDataType> audioTypeFromName(const std::string& name) {
    // "float" for those who do not think of it as "single".
    if (name == "float") return AUDIO_SINGLE;
    AudioDataType type = AUDIO_UNSPECIFIED;
    if (!vennet::multimedia::findAudioDataTypeNamed(name, type)) return std::nullopt;
    return type;
}

std::optional<AudioDataType> audioTypeFromBits(std::size_t bits) {
    switch (bits) {
        case 8: return AUDIO_UINT8;  // 8-bit PCM is unsigned in WAV
        case 16: return AUDIO_INT16;
        case 24: return AUDIO_INT24;
        case 32: return AUDIO_INT32;
        default: return std::nullopt;
    }
}

void interleavedToPlanar(const unsigned char* in, unsigned char* out, std::size_t frames,
                         std::size_t channels, std::size_t size) {
    // For 3 frames of 2-byte stereo, channel 1 is read from byte 2 in steps of 4 and written from
    // byte 6 in steps of 2. The two buffers must not overlap.
    for (std::size_t c = 0; c < channels; ++c) {
        unsigned char* plane = out + c * frames * size;
        const unsigned char* src = in + c * size;
        for (std::size_t i = 0; i < frames; ++i)
            std::memcpy(plane + i * size, src + i * channels * size, size);
    }
}

double sampleValue(const unsigned char* p, AudioDataType type) {
    switch (type) {
        case AUDIO_DOUBLE: return load<double>(p);
        case AUDIO_SINGLE: return load<float>(p);
        case AUDIO_INT8: return load<std::int8_t>(p) / 128.0;
        // Unsigned types have their midpoint at half range, so it is subtracted first: 0 gives -1,
        // 128 gives 0 and 255 gives 127/128.
        case AUDIO_UINT8: return (p[0] - 128.0) / 128.0;
        case AUDIO_INT16: return load<std::int16_t>(p) / 32768.0;
        case AUDIO_UINT16: return (load<std::uint16_t>(p) - 32768.0) / 32768.0;
        case AUDIO_INT24: return load24(p) / 8388608.0;
        case AUDIO_UINT24:
            return (static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) - 8388608) /
                   8388608.0;
        case AUDIO_INT32: return load<std::int32_t>(p) / 2147483648.0;
        case AUDIO_UINT32: return (load<std::uint32_t>(p) - 2147483648.0) / 2147483648.0;
        default: return 0.0;
    }
}

void storeSample(double value, AudioDataType type, unsigned char* out) {
    value = std::clamp(value, -1.0, 1.0);
    auto scaled = [value](double full) {
        // The positive end stops one short of full scale: for 16 bits, 1.0 scales to 32768 and is
        // clipped to 32767, while -1.0 keeps -32768. The 32-bit cases need a long wider than 32
        // bits.
        return std::clamp(std::lround(value * full), -static_cast<long>(full),
                          static_cast<long>(full) - 1);
    };
    switch (type) {
        case AUDIO_DOUBLE: save<double>(value, out); break;
        case AUDIO_SINGLE: save<float>(static_cast<float>(value), out); break;
        case AUDIO_INT8: save<std::int8_t>(static_cast<std::int8_t>(scaled(128.0)), out); break;
        case AUDIO_UINT8: out[0] = static_cast<unsigned char>(scaled(128.0) + 128); break;
        case AUDIO_INT16: save<std::int16_t>(static_cast<std::int16_t>(scaled(32768.0)), out); break;
        case AUDIO_UINT16:
            save<std::uint16_t>(static_cast<std::uint16_t>(scaled(32768.0) + 32768), out);
            break;
        case AUDIO_INT24:
        case AUDIO_UINT24: {
            // Signed and unsigned share the byte split; only the offset of half the range differs.
            long v = scaled(8388608.0) + (type == AUDIO_UINT24 ? 8388608 : 0);
            out[0] = static_cast<unsigned char>(v & 0xFF);
            out[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
            out[2] = static_cast<unsigned char>((v >> 16) & 0xFF);
            break;
        }
        case AUDIO_INT32:
            save<std::int32_t>(static_cast<std::int32_t>(scaled(2147483648.0)), out);
            break;
        case AUDIO_UINT32:
            save<std::uint32_t>(static_cast<std::uint32_t>(scaled(2147483648.0) + 2147483648L), out);
            break;
        default: break;
    }
}

}  // namespace vmm
