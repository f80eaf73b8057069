/*
 * Converts UTF-16 to UTF-8 and compares texts without regard to case, using the Windows conversion
 * and case-mapping calls. Both conversions share to_utf8_with and differ only in the flags that
 * decide what an unpaired surrogate does. A comparison folds each text in full, first by system
 * lowercasing and then by the table and the Cherokee range, and orders the two results. No state
 * is kept between calls; the table is constant.
 */
#if defined(_WIN32)
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <string>

#include "tolv/i18n.hpp"

namespace tolv {
namespace i18n {
namespace {

// With flags 0 an unpaired surrogate becomes U+FFFD; with WC_ERR_INVALID_CHARS it makes the
// conversion fail. On every failure utf8 is left empty.
bool to_utf8_with(const std::u16string& utf16, DWORD flags, std::string& utf8) {
    utf8.clear();
    // The system call treats a length of zero as an error, so the empty text is answered here.
    if (utf16.empty()) {
        return true;
    }
    if (utf16.size() > INT_MAX) {
        return false;
    }
    const wchar_t* source = reinterpret_cast<const wchar_t*>(utf16.data());
    const int length = static_cast<int>(utf16.size());
    // The first call only measures, the second writes. The length is passed explicitly, so
    // embedded NULs are converted and no terminator is counted: U+00E9 alone needs 2 bytes.
    const int needed = ::WideCharToMultiByte(CP_UTF8, flags, source, length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return false;
    }
    utf8.resize(static_cast<std::size_t>(needed));
    if (::WideCharToMultiByte(CP_UTF8, flags, source, length, &utf8[0], needed, nullptr, nullptr) != needed) {
        utf8.clear();
        return false;
    }
    return true;
}

// Where Unicode's full case folding differs from lowercasing: the lowercase
// unit and what it folds to (up to three units, zero-padded). Cherokee, which
// folds to its capitals, is a range below.
struct Fold {
    char16_t lower;
    char16_t folded[3];
};
// Rows must stay in ascending order of lower, because fold finds them by binary search. Folded
// units are not looked up again, so each row has to give the final form.
const Fold kFolds[] = {
    {0x00B5, {0x03BC}}, {0x00DF, {0x0073, 0x0073}}, {0x0149, {0x02BC, 0x006E}}, {0x017F, {0x0073}},
    {0x01F0, {0x006A, 0x030C}}, {0x0345, {0x03B9}}, {0x0390, {0x03B9, 0x0308, 0x0301}},
    {0x03B0, {0x03C5, 0x0308, 0x0301}}, {0x03C2, {0x03C3}}, {0x03D0, {0x03B2}}, {0x03D1, {0x03B8}},
    {0x03D5, {0x03C6}}, {0x03D6, {0x03C0}}, {0x03F0, {0x03BA}}, {0x03F1, {0x03C1}}, {0x03F5, {0x03B5}},
    {0x0587, {0x0565, 0x0582}}, {0x13F8, {0x13F0}}, {0x13F9, {0x13F1}}, {0x13FA, {0x13F2}}, {0x13FB, {0x13F3}},
    {0x13FC, {0x13F4}}, {0x13FD, {0x13F5}}, {0x1C80, {0x0432}}, {0x1C81, {0x0434}}, {0x1C82, {0x043E}},
    {0x1C83, {0x0441}}, {0x1C84, {0x0442}}, {0x1C85, {0x0442}}, {0x1C86, {0x044A}}, {0x1C87, {0x0463}},
    {0x1C88, {0xA64B}}, {0x1E96, {0x0068, 0x0331}}, {0x1E97, {0x0074, 0x0308}}, {0x1E98, {0x0077, 0x030A}},
    {0x1E99, {0x0079, 0x030A}}, {0x1E9A, {0x0061, 0x02BE}}, {0x1E9B, {0x1E61}}, {0x1F50, {0x03C5, 0x0313}},
    {0x1F52, {0x03C5, 0x0313, 0x0300}}, {0x1F54, {0x03C5, 0x0313, 0x0301}}, {0x1F56, {0x03C5, 0x0313, 0x0342}},
    {0x1F80, {0x1F00, 0x03B9}}, {0x1F81, {0x1F01, 0x03B9}}, {0x1F82, {0x1F02, 0x03B9}},
    {0x1F83, {0x1F03, 0x03B9}}, {0x1F84, {0x1F04, 0x03B9}}, {0x1F85, {0x1F05, 0x03B9}},
    {0x1F86, {0x1F06, 0x03B9}}, {0x1F87, {0x1F07, 0x03B9}}, {0x1F90, {0x1F20, 0x03B9}},
    {0x1F91, {0x1F21, 0x03B9}}, {0x1F92, {0x1F22, 0x03B9}}, {0x1F93, {0x1F23, 0x03B9}},
    {0x1F94, {0x1F24, 0x03B9}}, {0x1F95, {0x1F25, 0x03B9}}, {0x1F96, {0x1F26, 0x03B9}},
    {0x1F97, {0x1F27, 0x03B9}}, {0x1FA0, {0x1F60, 0x03B9}}, {0x1FA1, {0x1F61, 0x03B9}},
    {0x1FA2, {0x1F62, 0x03B9}}, {0x1FA3, {0x1F63, 0x03B9}}, {0x1FA4, {0x1F64, 0x03B9}},
    {0x1FA5, {0x1F65, 0x03B9}}, {0x1FA6, {0x1F66, 0x03B9}}, {0x1FA7, {0x1F67, 0x03B9}},
    {0x1FB2, {0x1F70, 0x03B9}}, {0x1FB3, {0x03B1, 0x03B9}}, {0x1FB4, {0x03AC, 0x03B9}},
    {0x1FB6, {0x03B1, 0x0342}}, {0x1FB7, {0x03B1, 0x0342, 0x03B9}}, {0x1FBE, {0x03B9}},
    {0x1FC2, {0x1F74, 0x03B9}}, {0x1FC3, {0x03B7, 0x03B9}}, {0x1FC4, {0x03AE, 0x03B9}},
    {0x1FC6, {0x03B7, 0x0342}}, {0x1FC7, {0x03B7, 0x0342, 0x03B9}}, {0x1FD2, {0x03B9, 0x0308, 0x0300}},
    {0x1FD3, {0x03B9, 0x0308, 0x0301}}, {0x1FD6, {0x03B9, 0x0342}}, {0x1FD7, {0x03B9, 0x0308, 0x0342}},
    {0x1FE2, {0x03C5, 0x0308, 0x0300}}, {0x1FE3, {0x03C5, 0x0308, 0x0301}}, {0x1FE4, {0x03C1, 0x0313}},
    {0x1FE6, {0x03C5, 0x0342}}, {0x1FE7, {0x03C5, 0x0308, 0x0342}}, {0x1FF2, {0x1F7C, 0x03B9}},
    {0x1FF3, {0x03C9, 0x03B9}}, {0x1FF4, {0x03CE, 0x03B9}}, {0x1FF6, {0x03C9, 0x0342}},
    {0x1FF7, {0x03C9, 0x0342, 0x03B9}}, {0xFB00, {0x0066, 0x0066}}, {0xFB01, {0x0066, 0x0069}},
    {0xFB02, {0x0066, 0x006C}}, {0xFB03, {0x0066, 0x0066, 0x0069}}, {0xFB04, {0x0066, 0x0066, 0x006C}},
    {0xFB05, {0x0073, 0x0074}}, {0xFB06, {0x0073, 0x0074}}, {0xFB13, {0x0574, 0x0576}},
    {0xFB14, {0x0574, 0x0565}}, {0xFB15, {0x0574, 0x056B}}, {0xFB16, {0x057E, 0x0576}},
    {0xFB17, {0x0574, 0x056D}},
};
// The small letters from U+AB70 to U+ABBF map by a fixed distance onto U+13A0 to U+13EF; the six
// from U+13F8 to U+13FD have rows in the table instead.
constexpr char16_t kCherokeeSmallFirst = 0xAB70;
constexpr char16_t kCherokeeSmallLast = 0xABBF;
constexpr char16_t kCherokeeCapitalFirst = 0x13A0;
// Linguistic rules: the file-system rules leave signs such as the Kelvin sign as they are.
constexpr DWORD kLowercase = LCMAP_LOWERCASE | LCMAP_LINGUISTIC_CASING;

// Lowercases through the system, then applies the differences above, so that
// the result is Unicode's default full case folding (ß and ss, ς and σ).
// Empty and false when the system refuses the text.
bool fold(const wchar_t* text, std::size_t length, std::u16string& folded) {
    folded.clear();
    if (length == 0) {
        return true;
    }
    // The system call takes its length as an int; a longer text would be cut by the cast.
    if (length > INT_MAX) {
        return false;
    }
    const int size = static_cast<int>(length);
    // Measures first, since the lowercased text need not be as long as the source.
    const int needed =
        ::LCMapStringEx(LOCALE_NAME_INVARIANT, kLowercase, text, size, nullptr, 0, nullptr, nullptr, 0);
    if (needed <= 0) {
        return false;
    }
    std::u16string lower(static_cast<std::size_t>(needed), u'\0');
    if (::LCMapStringEx(LOCALE_NAME_INVARIANT, kLowercase, text, size, reinterpret_cast<wchar_t*>(&lower[0]),
                        needed, nullptr, nullptr, 0) != needed) {
        return false;
    }
    // Only a starting size: the result can grow, as when U+FB03 becomes the three units of "ffi".
    folded.reserve(lower.size());
    for (char16_t unit : lower) {
        if (unit >= kCherokeeSmallFirst && unit <= kCherokeeSmallLast) {
            // Capitals end up the same whether or not the system lowercased them: U+13A0 stays as
            // it is, and U+AB70 comes back as 0xAB70 - 0xAB70 + 0x13A0 = U+13A0.
            folded.push_back(static_cast<char16_t>(unit - kCherokeeSmallFirst + kCherokeeCapitalFirst));
            continue;
        }
        // Finds the first row not below unit; it counts only if it matches exactly. Surrogates
        // have no row, so characters beyond U+FFFF keep what the system's lowercasing gave them.
        const Fold* row = std::lower_bound(std::begin(kFolds), std::end(kFolds), unit,
                                           [](const Fold& f, char16_t u) { return f.lower < u; });
        if (row == std::end(kFolds) || row->lower != unit) {
            folded.push_back(unit);
            continue;
        }
        // Zeros are padding, not text. For U+00DF the row gives 0x73 and 0x73, so "Straße" folds
        // to "strasse", just as "STRASSE" does.
        for (char16_t out : row->folded) {
            if (out != 0) {
                folded.push_back(out);
            }
        }
    }
    return true;
}

}  // namespace

// The result of the conversion is not passed on: a text the system cannot convert, or one longer
// than INT_MAX units, comes back empty.
std::string to_utf8(const std::u16string& utf16) {
    std::string out;
    to_utf8_with(utf16, 0, out);
    return out;
}

// Here false tells a refused text from an empty one, which gives true; utf8 is empty in both
// cases.
bool to_utf8_strict(const std::u16string& utf16, std::string& utf8) {
    return to_utf8_with(utf16, WC_ERR_INVALID_CHARS, utf8);
}

namespace lcctype {

int compare(const char16_t* a, std::size_t aLength, const char16_t* b, std::size_t bLength,
            const case_insensitive&) {
    static const wchar_t empty[1] = {0};
    const wchar_t* left = a != nullptr ? reinterpret_cast<const wchar_t*>(a) : empty;
    const wchar_t* right = b != nullptr ? reinterpret_cast<const wchar_t*>(b) : empty;
    if (a == nullptr) {
        aLength = 0;
    }
    if (b == nullptr) {
        bLength = 0;
    }
    std::u16string foldedLeft;
    std::u16string foldedRight;
    if (!fold(left, aLength, foldedLeft) || !fold(right, bLength, foldedRight)) {
        // Beyond what the system call takes, or refused by it; never claim
        // equality unchecked.
        return aLength < bLength ? -1 : 1;
    }
    // Code unit order of the folded texts, as the POSIX half compares.
    const int order = foldedLeft.compare(foldedRight);
    // Reduces the result to -1, 0 or 1, since compare promises only a sign: an order of -3 gives 0
    // - 1 = -1. A text that is a prefix of the other sorts first.
    return (order > 0) - (order < 0);
}

}  // namespace lcctype
}  // namespace i18n
}  // namespace tolv
#endif
