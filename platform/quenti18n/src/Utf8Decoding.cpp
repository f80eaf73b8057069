#include <string>

#include "tolv/i18n.hpp"

namespace tolv {
namespace i18n {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

void append_utf16(char32_t codePoint, std::u16string& out) {
    if (codePoint < 0x10000) {
        out.push_back(static_cast<char16_t>(codePoint));
    } else {
        codePoint -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
    }
}

}  // namespace

// One decoder for every platform: Windows' MultiByteToWideChar does not count
// U+FFFD for ill-formed input as Unicode's "one per maximal subpart", and
// elsewhere ICU, which does, is no longer linked for it.
std::u16string to_ustring(const std::string& utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t size = utf8.size();
    std::size_t at = 0;
    while (at < size) {
        const unsigned char lead = bytes[at];
        if (lead < 0x80) {
            out.push_back(lead);
            ++at;
            continue;
        }
        // The well-formed sequences of Unicode's table 3-7: the lead byte
        // fixes the length and the range of the second byte.
        int length = 0;
        char32_t codePoint = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            codePoint = lead & 0x0F;
            low = lead == 0xE0 ? 0xA0 : 0x80;    // no overlong forms
            high = lead == 0xED ? 0x9F : 0xBF;   // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            codePoint = lead & 0x07;
            low = lead == 0xF0 ? 0x90 : 0x80;    // no overlong forms
            high = lead == 0xF4 ? 0x8F : 0xBF;   // nothing beyond U+10FFFF
        } else {
            out.push_back(kReplacement);
            ++at;
            continue;
        }
        std::size_t next = at + 1;
        int taken = 1;
        while (taken < length && next < size && bytes[next] >= low && bytes[next] <= high) {
            codePoint = (codePoint << 6) | (bytes[next] & 0x3F);
            low = 0x80;
            high = 0xBF;
            ++taken;
            ++next;
        }
        if (taken < length) {
            // One replacement for the lead and the continuation bytes that fitted.
            out.push_back(kReplacement);
        } else {
            append_utf16(codePoint, out);
        }
        at = next;
    }
    return out;
}

}  // namespace i18n
}  // namespace tolv
