/*
 * Maps type codes to their table names; a code outside the table gives an empty string for audio,
 * and false with `name` untouched for video.
 */
#include "vennet/DataTypes.hpp"

namespace vennet {
namespace multimedia {

std::string audioDataTypeName(AudioDataType type) {
    const auto value = static_cast<std::int32_t>(type);
    if (value < 0 || value > 10) return std::string();
    return AUDIO_TYPE_NAMES[value];
}

bool findVideoDataTypeName(VideoDataType type, std::u16string& name) {
    const auto value = static_cast<std::int32_t>(type);
    if (value < 0 || value > 9) return false;
    const std::string ascii = VIDEO_TYPE_NAMES[value];
    // Copies char by char, which is correct only for ASCII names.
    name.assign(ascii.begin(), ascii.end());
    return true;
}

}  // namespace multimedia
}  // namespace vennet
