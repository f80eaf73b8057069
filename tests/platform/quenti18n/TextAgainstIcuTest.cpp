// The conversions and the ASCII comparison are our own code: they must give
// ICU's answers (which the library gave when ICU did the work) for every
// short input, valid or not, over the bytes and code units where UTF's rules
// change.
#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <string>
#include <vector>

#include "HexText.hpp"
#include "tolv/i18n.hpp"

namespace {

namespace i18n = tolv::i18n;

using quenti18n_test::hex;

std::u16string icuFromUtf8(const std::string& utf8) {
    std::vector<UChar> out(utf8.size() + 1);
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf8.data(),
                         static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    EXPECT_TRUE(U_SUCCESS(status)) << hex(utf8);
    return std::u16string(reinterpret_cast<const char16_t*>(out.data()), static_cast<std::size_t>(length));
}

// `sub` < 0: strict; false when ICU refuses the text.
bool icuToUtf8(const std::u16string& utf16, UChar32 sub, std::string& utf8) {
    std::vector<char> out(utf16.size() * 3 + 1);
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length,
                       reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()), sub,
                       nullptr, &status);
    if (U_FAILURE(status)) return false;
    utf8.assign(out.data(), static_cast<std::size_t>(length));
    return true;
}

// Every byte string up to `length` long over `alphabet`, passed to `check`.
template <class T, class Check>
void forEachText(const std::vector<T>& alphabet, std::size_t length, std::basic_string<T>& text, Check check) {
    check(text);
    if (length == 0) return;
    for (T c : alphabet) {
        text.push_back(c);
        forEachText(alphabet, length - 1, text, check);
        text.pop_back();
    }
}

TEST(TextAgainstIcu, Utf8ToUtf16MatchesForEveryOneAndTwoByteText) {
    std::vector<char> everyByte;
    for (int b = 0; b < 256; ++b) everyByte.push_back(static_cast<char>(b));
    std::string text;
    forEachText(everyByte, 2, text, [](const std::string& t) {
        ASSERT_EQ(hex(i18n::to_ustring(t)), hex(icuFromUtf8(t))) << "input " << hex(t);
    });
}

TEST(TextAgainstIcu, Utf8ToUtf16MatchesAtEveryBoundaryUpToFourBytes) {
    // Lead bytes of each class, the edges of the continuation ranges that
    // E0, ED, F0 and F4 narrow, and bytes that never appear in UTF-8.
    const std::vector<char> bytes = {'\x00', 'a',    '\x7f', '\x80', '\x8f', '\x90', '\x9f', '\xa0', '\xbf',
                                     '\xc0', '\xc1', '\xc2', '\xdf', '\xe0', '\xe1', '\xec', '\xed', '\xee',
                                     '\xef', '\xf0', '\xf1', '\xf3', '\xf4', '\xf5', '\xff'};
    std::string text;
    forEachText(bytes, 4, text, [](const std::string& t) {
        ASSERT_EQ(hex(i18n::to_ustring(t)), hex(icuFromUtf8(t))) << "input " << hex(t);
    });
}

TEST(TextAgainstIcu, Utf16ToUtf8MatchesLenientAndStrict) {
    const std::vector<char16_t> units = {0x0000, 0x0041, 0x007F, 0x0080, 0x07FF, 0x0800, 0xD7FF, 0xD800,
                                         0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF};
    std::u16string text;
    forEachText(units, 3, text, [](const std::u16string& t) {
        std::string expected;
        ASSERT_TRUE(icuToUtf8(t, 0xFFFD, expected));
        ASSERT_EQ(hex(i18n::to_utf8(t)), hex(expected)) << "input " << hex(t);
        std::string strict = "stale";
        const bool icuAccepts = icuToUtf8(t, -1, expected);
        ASSERT_EQ(i18n::to_utf8_strict(t, strict), icuAccepts) << "input " << hex(t);
        ASSERT_EQ(hex(strict), icuAccepts ? hex(expected) : std::string()) << "input " << hex(t);
    });
}

int sign(int value) { return (value > 0) - (value < 0); }

TEST(TextAgainstIcu, AsciiComparisonOrdersAsIcuFolding) {
    // Both sides of each case boundary, digits, NUL and DEL.
    const std::vector<char16_t> ascii = {u'\0', u'0', u'@', u'A', u'Z', u'[', u'_', u'`', u'a', u'z', u'{', 0x7F};
    std::vector<std::u16string> texts;
    std::u16string text;
    forEachText(ascii, 2, text, [&texts](const std::u16string& t) { texts.push_back(t); });
    const i18n::case_insensitive rule;
    for (const std::u16string& a : texts) {
        for (const std::u16string& b : texts) {
            UErrorCode status = U_ZERO_ERROR;
            const int expected = u_strCaseCompare(reinterpret_cast<const UChar*>(a.data()),
                                                  static_cast<int32_t>(a.size()),
                                                  reinterpret_cast<const UChar*>(b.data()),
                                                  static_cast<int32_t>(b.size()), U_FOLD_CASE_DEFAULT, &status);
            ASSERT_TRUE(U_SUCCESS(status));
            ASSERT_EQ(sign(i18n::lcctype::compare(a.data(), a.size(), b.data(), b.size(), rule)), sign(expected))
                << hex(a) << "against " << hex(b);
        }
    }
}

}  // namespace
