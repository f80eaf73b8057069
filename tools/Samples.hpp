#pragma once
// Sample layouts: the reader hands out interleaved blocks, the writer takes
// planar ones; drawing needs plain numbers.
#include <cstddef>
#include <optional>
#include <string>

#include <vennet/DataTypes.hpp>

namespace vmm {

/** Bytes of one sample; throws `MediaError` for a type outside the table. */
std::size_t sampleSize(AudioDataType type);

/** "int16" etc.; "unknown" for a type without a name. */
std::string audioTypeName(AudioDataType type);
std::string videoTypeName(VideoDataType type);

/** The type named by --type ("int16", "single", ...), or by --bits N. */
std::optional<AudioDataType> audioTypeFromName(const std::string& name);
std::optional<AudioDataType> audioTypeFromBits(std::size_t bits);

/** `frames` x `channels` interleaved samples of `size` bytes to channel-after-channel. */
void interleavedToPlanar(const unsigned char* in, unsigned char* out, std::size_t frames,
                         std::size_t channels, std::size_t size);

/** One sample scaled to [-1, 1] (integers by their full range). */
double sampleValue(const unsigned char* sample, AudioDataType type);

/** Stores `value` in [-1, 1] as one sample of `type` (clipped). */
void storeSample(double value, AudioDataType type, unsigned char* out);

}  // namespace vmm
