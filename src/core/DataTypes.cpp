#include "vennet/DataTypes.hpp"


namespace vennet {
namespace multimedia {

std::string audioDataTypeName(AudioDataType type) {
    static const char* const kNames[11] = {"double", "single", "int8",  "uint8", "int16", "uint16",
                                           "int32",  "uint32", "",      "int24", "uint24"};
    const auto value = static_cast<std::int32_t>(type);
    if (value < 0 || value > 10) return std::string();
    return kNames[value];
}

bool findVideoDataTypeName(VideoDataType type, std::u16string& name) {
    static const char16_t* const kNames[10] = {u"double", u"single", u"int8",    u"uint8",
                                               u"int16",  u"uint16", u"int32",   u"uint32",
                                               u"logical", u"invalid"};
    const auto value = static_cast<std::int32_t>(type);
    if (value < 0 || value > 9) return false;
    name = kNames[value];
    return true;
}

}  // namespace multimedia
}  // namespace vennet
