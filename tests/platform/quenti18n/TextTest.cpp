/*
 * Fixed tables of texts check UTF-8 and UTF-16 conversion and case-insensitive comparison against
 * expected results written out in full. Each table feeds one parameterised suite, which runs a row
 * as its own test under the name held in that row. Well-formed text must survive both directions;
 * ill-formed text turns into U+FFFD in the lenient conversions and is refused by the strict one.
 * Comparison is judged by sign alone, in both argument orders, and two plain tests at the end
 * cover explicit lengths and null pointers.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "HexText.hpp"
#include "tolv/i18n.hpp"

namespace {

namespace i18n = tolv::i18n;

using quenti18n_test::hex;

struct RoundTrip {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

// GoogleTest finds this overload through the namespace of its argument, so it must stay in the
// same namespace as the struct. A failing case then prints its name instead of raw bytes.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

// U+1F3B5 takes four UTF-8 bytes but the pair D83C DFB5 in UTF-16. The embedded NUL needs explicit
// lengths, as a string built from the bare literal would end after "a".
const std::vector<RoundTrip> kRoundTrips = {
    {"Empty", "", u""},
    {"Ascii", "take.wav", u"take.wav"},
    {"Latin", "t\xc3\xb6n_\xc3\xbc.wav", u"t\u00f6n_\u00fc.wav"},
    {"Cjk", "\xe9\x9f\xb3\xe6\xa5\xbd", u"\u97f3\u697d"},
    {"EmojiSurrogatePair", "\xf0\x9f\x8e\xb5", u"\U0001F3B5"},
    {"HighestCodePoint", "\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
    {"ReplacementCharacterItself", "\xef\xbf\xbd", u"\uFFFD"},
    {"EmbeddedNul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
};

class TextRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(TextRoundTrip, ConvertsBothWaysUnchanged) {
    const RoundTrip& c = GetParam();
    EXPECT_EQ(hex(i18n::to_ustring(c.utf8)), hex(c.utf16));
    EXPECT_EQ(i18n::to_utf8(c.utf16), c.utf8);
    // The old content must be replaced, not kept or appended to; the Empty row catches a
    // conversion that succeeds without writing.
    std::string strict = "stale";
    EXPECT_TRUE(i18n::to_utf8_strict(c.utf16, strict));
    EXPECT_EQ(strict, c.utf8);
}

// The row name becomes part of the test name, so it must be unique in its table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Texts, TextRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const ::testing::TestParamInfo<RoundTrip>& info) { return info.param.name; });

struct BadUtf8 {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

void PrintTo(const BadUtf8& c, std::ostream* os) { *os << c.name; }

// One U+FFFD per maximal ill-formed subpart, as Unicode recommends.
const std::vector<BadUtf8> kBadUtf8 = {
    {"TruncatedTwoByte", "\xc3", u"\uFFFD"},
    {"InvalidByteBetweenLetters", "a\xff" "b", u"a\uFFFDb"},
    {"LeadFollowedByAscii", "\xc3(", u"\uFFFD("},
    {"TruncatedFourByte", "\xf0\x9f\x8e", u"\uFFFD"},
    {"StrayContinuation", "\x80x", u"\uFFFDx"},
    {"Overlong", "\xc0\xaf", u"\uFFFD\uFFFD"},
    {"EncodedSurrogate", "\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"BeyondUnicode", "\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
};

class InvalidUtf8 : public ::testing::TestWithParam<BadUtf8> {};

// The number of replacements matters as much as their presence: F0 9F 8E is a valid start cut
// short and gives one U+FFFD, while in ED A0 80 the A0 may not follow ED, so each byte gives its
// own.
TEST_P(InvalidUtf8, BecomesReplacementCharacters) {
    EXPECT_EQ(hex(i18n::to_ustring(GetParam().utf8)), hex(GetParam().utf16));
}

INSTANTIATE_TEST_SUITE_P(Texts, InvalidUtf8, ::testing::ValuesIn(kBadUtf8),
                         [](const ::testing::TestParamInfo<BadUtf8>& info) { return info.param.name; });

struct BadUtf16 {
    const char* name;
    std::u16string utf16;
    std::string lenient;
};

void PrintTo(const BadUtf16& c, std::ostream* os) { *os << c.name; }

const std::vector<BadUtf16> kBadUtf16 = {
    {"LoneHighAtEnd", std::u16string(u"a") + char16_t(0xD83C), "a\xef\xbf\xbd"},
    {"LoneLowAtStart", std::u16string(1, char16_t(0xDFB5)) + u"b", "\xef\xbf\xbd" "b"},
    {"HighBeforeLetter", std::u16string{char16_t(0xD83C), u'x'}, "\xef\xbf\xbdx"},
    {"PairReversed", std::u16string{char16_t(0xDFB5), char16_t(0xD83C)}, "\xef\xbf\xbd\xef\xbf\xbd"},
};

class InvalidUtf16 : public ::testing::TestWithParam<BadUtf16> {};

TEST_P(InvalidUtf16, LenientReplacesAndStrictRefuses) {
    EXPECT_EQ(i18n::to_utf8(GetParam().utf16), GetParam().lenient);
    // A refusal must also clear the output, so that a caller can't take old or half-converted text
    // for a result.
    std::string strict = "stale";
    EXPECT_FALSE(i18n::to_utf8_strict(GetParam().utf16, strict));
    EXPECT_TRUE(strict.empty());
}

INSTANTIATE_TEST_SUITE_P(Texts, InvalidUtf16, ::testing::ValuesIn(kBadUtf16),
                         [](const ::testing::TestParamInfo<BadUtf16>& info) { return info.param.name; });

// Reduces a result to -1, 0 or 1, so that a comparison may return a difference of any size.
int sign(int value) { return (value > 0) - (value < 0); }

int compareText(const std::u16string& a, const std::u16string& b) {
    return i18n::lcctype::compare(a.data(), a.size(), b.data(), b.size(), i18n::case_insensitive());
}

// `order` is the expected sign of comparing a with b and must be -1, 0 or 1, since it is matched
// against sign().
struct CompareCase {
    const char* name;
    std::u16string a;
    std::u16string b;
    int order;
};

void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

// Equal texts may differ in length: "STRASSE" has 7 units and its partner 6, because the sharp s
// folds to "ss". The Kelvin sign folds to an ASCII letter, and the Deseret letters fold only if a
// surrogate pair is read as one code point.
const std::vector<CompareCase> kCompareCases = {
    {"WavUpperLower", u"WAV", u"wav", 0},
    {"FlacMixedLower", u"Flac", u"flac", 0},
    {"Identical", u"flac", u"flac", 0},
    {"BothEmpty", u"", u"", 0},
    {"EmptyBeforeText", u"", u"wav", -1},
    {"PrefixSortsFirst", u"wav", u"WAVE", -1},
    {"LongerSortsAfter", u"flac", u"FLA", 1},
    {"SameLengthDiffers", u"wav", u"WAB", 1},
    {"DifferentExtensions", u"mp3", u"wav", -1},
    {"LatinDiacritics", u"\u00c4\u00d6\u00dc", u"\u00e4\u00f6\u00fc", 0},
    {"SharpSFoldsToSs", u"STRASSE", u"stra\u00dfe", 0},
    {"FinalSigma", u"\u03a3\u0391\u03a3", u"\u03c3\u03b1\u03c2", 0},
    {"KelvinSign", u"\u212a", u"k", 0},
    {"DeseretBeyondBmp", u"\U00010400", u"\U00010428", 0},
    {"AccentIsNotCase", u"\u00e9", u"e", 1},
    {"LoneSurrogatesCompare", std::u16string(1, char16_t(0xD800)), std::u16string(1, char16_t(0xD800)), 0},
};

class CaseInsensitiveCompare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CaseInsensitiveCompare, OrdersIgnoringCase) {
    const CompareCase& c = GetParam();
    EXPECT_EQ(sign(compareText(c.a, c.b)), c.order);
    EXPECT_EQ(sign(compareText(c.b, c.a)), -c.order);
}

INSTANTIATE_TEST_SUITE_P(Texts, CaseInsensitiveCompare, ::testing::ValuesIn(kCompareCases),
                         [](const ::testing::TestParamInfo<CompareCase>& info) { return info.param.name; });

TEST(CaseInsensitiveCompareLengths, UsesTheGivenLengthsNotTerminators) {
    const i18n::case_insensitive rule;
    // An extension is often a view into a longer name.
    EXPECT_EQ(i18n::lcctype::compare(u"wavx", 3, u"WAV", 3, rule), 0);
    EXPECT_NE(i18n::lcctype::compare(u"wav", 3, u"WAVx", 4, rule), 0);
    // Stopping at the NUL would leave "wa", which equals "WA" when case is ignored; the length of
    // 4 must win.
    const std::u16string withNul(u"wa\0v", 4);
    EXPECT_NE(i18n::lcctype::compare(withNul.data(), withNul.size(), u"WA", 2, rule), 0);
}

// A null pointer with length 0 has to behave as empty text on either side: equal to empty, before
// "wav", and after it "flac".
TEST(CaseInsensitiveCompareLengths, NullTextIsEmptyNotEqualToEverything) {
    const i18n::case_insensitive rule;
    EXPECT_EQ(i18n::lcctype::compare(nullptr, 0, u"", 0, rule), 0);
    EXPECT_LT(i18n::lcctype::compare(nullptr, 0, u"wav", 3, rule), 0);
    EXPECT_GT(i18n::lcctype::compare(u"flac", 4, nullptr, 0, rule), 0);
}

}  // namespace
