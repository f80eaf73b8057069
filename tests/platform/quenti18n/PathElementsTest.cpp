/*
 * Checks the text-only path functions of tolv::filesystem::detail against tables of expected
 * results: one suite splits a UTF-16 path into filename, parent and extension, the other rewrites
 * its separators for the platform. Each table row becomes one test, named after the row. The split
 * table is a shared part with rows for the current platform appended, while the native form has a
 * separate table for each platform. No test creates a file, so the paths need not exist.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tolv/filesystem.hpp"
#include "tolv/i18n.hpp"

namespace {

namespace fs = tolv::filesystem::detail;

// Makes failure messages readable. Equal results do not prove equal input, as a lone surrogate and
// a real U+FFFD can come out alike, so tests that care also compare the UTF-16 itself.
std::string printable(const std::u16string& text) { return tolv::i18n::to_utf8(text); }

// Takes the first table by value, so the shared one is copied and stays unchanged. T is deduced
// from that argument alone; this is why the second can be a plain braced list.
template <typename T>
std::vector<T> joined(std::vector<T> first, const std::vector<T>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The expected parts are taken as text, without resolving dot elements: "a/../b.ogg" gives
// filename "b.ogg", parent "a/.." and extension "ogg".
struct ElementsCase {
    // Becomes part of the test's name, so it must be unique within the joined table and hold only
    // letters, digits or underscores.
    const char* name;
    std::u16string path;
    std::u16string filename;
    // Loses its trailing separators unless they are the root: "a/b/" gives "a/b", "/x" gives "/",
    // and "/" alone gives nothing.
    std::u16string parent;
    // Without the dot. Empty when the only dot leads the name (".profile"), when nothing follows
    // it ("x."), and for "." and "..".
    std::u16string extension;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing row would be printed as
// raw bytes of the struct.
void PrintTo(const ElementsCase& c, std::ostream* os) { *os << c.name; }

// Cases that split the same way where only '/' separates and where '\\' does too.
const std::vector<ElementsCase> kSharedElementsCases = {
    {"RelativeFile", u"a/b.wav", u"b.wav", u"a", u"wav"},
    {"FileUnderRoot", u"/x", u"x", u"/", u""},
    {"BareFile", u"b.wav", u"b.wav", u"", u"wav"},
    {"Empty", u"", u"", u"", u""},
    {"RootAlone", u"/", u"", u"", u""},
    {"LastDotOnly", u"a.tar.gz", u"a.tar.gz", u"", u"gz"},
    {"HiddenFileHasNoExtension", u".profile", u".profile", u"", u""},
    {"HiddenFileInFolder", u"dir/.hidden", u".hidden", u"dir", u""},
    {"DotInFolderNotInFile", u"dir.d/file", u"file", u"dir.d", u""},
    {"TrailingDot", u"x.", u"x.", u"", u""},
    {"TrailingSeparator", u"a/b/", u"", u"a/b", u""},
    {"RepeatedSeparators", u"a//b.flac", u"b.flac", u"a", u"flac"},
    {"AbsoluteDeep", u"/a/b/c.WAV", u"c.WAV", u"/a/b", u"WAV"},
    {"Dot", u".", u".", u"", u""},
    {"DotDot", u"..", u"..", u"", u""},
    {"DotDotInPath", u"a/../b.ogg", u"b.ogg", u"a/..", u"ogg"},
    {"NonAscii", u"musik/t\u00f6n_\u00fc.wav", u"t\u00f6n_\u00fc.wav", u"musik", u"wav"},
    {"NonAsciiExtension", u"\u97f3/\u697d.\u00e9t\u00e9", u"\u697d.\u00e9t\u00e9", u"\u97f3", u"\u00e9t\u00e9"},
    {"SurrogatePair", u"\U0001F3B5/\U0001F3B5.mp4", u"\U0001F3B5.mp4", u"\U0001F3B5", u"mp4"},
};

#if defined(_WIN32)
// Drive and UNC roots are never split; '\\' separates as '/' does.
const std::vector<ElementsCase> kElementsCases = joined(kSharedElementsCases, {
    {"BackslashSeparates", u"a\\b.wav", u"b.wav", u"a", u"wav"},
    {"MixedSeparators", u"a/b\\c.flac", u"c.flac", u"a/b", u"flac"},
    {"DrivePath", u"C:\\Music\\take.WAV", u"take.WAV", u"C:\\Music", u"WAV"},
    {"FileUnderDriveRoot", u"C:\\take.wav", u"take.wav", u"C:\\", u"wav"},
    {"DriveRootAlone", u"C:\\", u"", u"", u""},
    {"DriveRelative", u"C:take.wav", u"take.wav", u"C:", u"wav"},
    {"UncFile", u"\\\\srv\\share\\x.wav", u"x.wav", u"\\\\srv\\share\\", u"wav"},
    {"UncRootAlone", u"\\\\srv\\share\\", u"", u"", u""},
    {"DotInFolderBehindBackslash", u"dir.d\\file", u"file", u"dir.d", u""},
});
#else
// Must stay below the shared table: both are filled at run time during static initialization,
// which follows the order of definition within a file.
const std::vector<ElementsCase> kElementsCases = joined(kSharedElementsCases, {
    {"DoubleRoot", u"//x", u"x", u"/", u""},
    {"BackslashIsPartOfName", u"a\\b.wav", u"a\\b.wav", u"", u"wav"},
});
#endif

class PathElements : public ::testing::TestWithParam<ElementsCase> {};

TEST_P(PathElements, SplitLikeBoostFilesystem) {
    const ElementsCase& c = GetParam();
    SCOPED_TRACE(printable(c.path));
    // Compared as UTF-8 first, so that a mismatch prints both texts.
    EXPECT_EQ(printable(fs::extract_filename(c.path)), printable(c.filename));
    EXPECT_EQ(printable(fs::extract_parent_path(c.path)), printable(c.parent));
    EXPECT_EQ(printable(fs::extract_extension(c.path)), printable(c.extension));
    // The UTF-8 comparison above would hide a surrogate turned into U+FFFD.
    EXPECT_TRUE(fs::extract_filename(c.path) == c.filename);
    EXPECT_TRUE(fs::extract_extension(c.path) == c.extension);
}

#if defined(_WIN32)
#define VENNET_PATH_RULES Windows
#else
// Used as the instantiation prefix of both suites, so neither needs a platform branch of its own.
#define VENNET_PATH_RULES Posix
#endif

// The lambda replaces GoogleTest's running index with the row's name; a platform row that reused a
// shared row's name would be rejected as a duplicate.
INSTANTIATE_TEST_SUITE_P(VENNET_PATH_RULES, PathElements, ::testing::ValuesIn(kElementsCases),
                         [](const ::testing::TestParamInfo<ElementsCase>& info) { return info.param.name; });

struct NativeCase {
    const char* name;
    std::u16string path;
    // When false, runs of separators are kept. Windows still turns '/' into '\\' then, whereas
    // elsewhere the path stays as it is.
    bool normalize;
    std::u16string native;
};

void PrintTo(const NativeCase& c, std::ostream* os) { *os << c.name; }

#if defined(_WIN32)
// A leading pair survives normalizing because it marks a UNC path; runs further in shrink to one,
// so "a\\/\\b" becomes "a\\b".
const std::vector<NativeCase> kNativeCases = {
    {"EmptyStaysEmpty", u"", true, u""},
    {"EmptyStaysEmptyUnnormalized", u"", false, u""},
    {"SlashBecomesBackslash", u"/music/a/b.wav", true, u"\\music\\a\\b.wav"},
    {"SlashBecomesBackslashUnnormalized", u"music/take.wav", false, u"music\\take.wav"},
    {"BackslashesKept", u"C:\\Music\\take.wav", true, u"C:\\Music\\take.wav"},
    {"RepeatedSeparatorsCollapse", u"a//b\\\\c.wav", true, u"a\\b\\c.wav"},
    {"RepeatedSeparatorsKeptUnnormalized", u"a//b", false, u"a\\\\b"},
    {"MixedRunCollapses", u"a\\/\\b", true, u"a\\b"},
    {"UncPairKept", u"//srv/share/x.wav", true, u"\\\\srv\\share\\x.wav"},
    {"DrivePathWithSlashes", u"C:/Music/take.wav", true, u"C:\\Music\\take.wav"},
    {"DotElementsAndTrailingSeparatorStay", u"/abs/./x/../y/", true, u"\\abs\\.\\x\\..\\y\\"},
    {"NonAsciiUntouched", u"t\u00f6n/\U0001F3B5.wav", true, u"t\u00f6n\\\U0001F3B5.wav"},
    {"LoneSurrogateUntouched", std::u16string(u"a/") + char16_t(0xD800), true, std::u16string(u"a\\") + char16_t(0xD800)},
};
#else
const std::vector<NativeCase> kNativeCases = {
    {"EmptyStaysEmpty", u"", true, u""},
    {"EmptyStaysEmptyUnnormalized", u"", false, u""},
    {"SlashesKept", u"/music/a/b.wav", true, u"/music/a/b.wav"},
    {"BackslashBecomesSlash", u"music\\take.wav", true, u"music/take.wav"},
    {"BackslashKeptUnnormalized", u"music\\take.wav", false, u"music\\take.wav"},
    {"RepeatedSlashesCollapse", u"a//b///c.wav", true, u"a/b/c.wav"},
    {"RepeatedSlashesKeptUnnormalized", u"a//b", false, u"a//b"},
    {"MixedRunCollapses", u"a\\/\\b", true, u"a/b"},
    {"LeadingDoubleBackslash", u"\\\\srv\\x.wav", true, u"/srv/x.wav"},
    {"WindowsDrivePath", u"C:\\Music\\take.wav", true, u"C:/Music/take.wav"},
    {"DotElementsAndTrailingSeparatorStay", u"/abs/./x/../y/", true, u"/abs/./x/../y/"},
    {"NonAsciiUntouched", u"t\u00f6n\\\U0001F3B5.wav", true, u"t\u00f6n/\U0001F3B5.wav"},
    {"LoneSurrogateUntouched", std::u16string(u"a\\") + char16_t(0xD800), true, std::u16string(u"a/") + char16_t(0xD800)},
};
#endif

class NativeForm : public ::testing::TestWithParam<NativeCase> {};

TEST_P(NativeForm, MakesSeparatorsNative) {
    const NativeCase& c = GetParam();
    SCOPED_TRACE(printable(c.path));
    // Compares the UTF-16 directly and uses UTF-8 only for the message, or the lone surrogate row
    // could pass with a replaced unit.
    EXPECT_TRUE(fs::make_native_form(c.path, c.normalize) == c.native)
        << printable(fs::make_native_form(c.path, c.normalize)) << " != " << printable(c.native);
}

INSTANTIATE_TEST_SUITE_P(VENNET_PATH_RULES, NativeForm, ::testing::ValuesIn(kNativeCases),
                         [](const ::testing::TestParamInfo<NativeCase>& info) { return info.param.name; });

}  // namespace
