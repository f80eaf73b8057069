#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tolv/filesystem.hpp"
#include "tolv/i18n.hpp"

namespace {

namespace fs = tolv::filesystem;

// Names are created on disk from raw UTF-8 bytes (on Windows, by the standard
// library's own conversion to UTF-16), so that the test does not lean on the
// library's conversion to find what it created.
struct DiskName {
    const char* name;
    std::string onDisk;
    std::u16string query;
};

void PrintTo(const DiskName& c, std::ostream* os) { *os << c.name; }

const std::vector<DiskName> kDiskNames = {
    {"Ascii", "take.wav", u"take.wav"},
    {"Latin", "t\xc3\xb6n_\xc3\xbc.wav", u"t\u00f6n_\u00fc.wav"},
    {"Cjk", "\xe9\x9f\xb3\xe6\xa5\xbd.flac", u"\u97f3\u697d.flac"},
    {"EmojiSurrogatePair", "\xf0\x9f\x8e\xb5.wav", u"\U0001F3B5.wav"},
};

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh folder of our own under the system's temporary folder (no mkdtemp on Windows).
        std::random_device seed;
        std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
        for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
            const std::filesystem::path candidate =
                std::filesystem::temp_directory_path() / ("quenti18n_" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate)) {
                dir_ = candidate.u8string();
            }
        }
        ASSERT_FALSE(dir_.empty()) << "no free temporary folder name";
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::u8path(dir_), ignored);
    }
    void createFile(const std::string& name) {
        const std::string path = dir_ + "/" + name;
        std::ofstream file(std::filesystem::u8path(path), std::ios::binary);
        ASSERT_TRUE(file.is_open()) << path;
    }
    void createDir(const std::string& name) {
        const std::string path = dir_ + "/" + name;
        ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::u8path(path))) << path;
    }
    std::u16string query(const std::u16string& name) const { return tolv::i18n::to_ustring(dir_) + u"/" + name; }

    std::string dir_;
};

class ExistsOnDisk : public TempDir, public ::testing::WithParamInterface<DiskName> {};

TEST_P(ExistsOnDisk, FindsFileByItsUtf16Name) {
    createFile(GetParam().onDisk);
    const std::u16string path = query(GetParam().query);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(fs::exists(fs::basic_path(path)));
}

TEST_P(ExistsOnDisk, FalseBeforeTheFileIsCreated) {
    const std::u16string path = query(GetParam().query);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(fs::basic_path(path)));
}

INSTANTIATE_TEST_SUITE_P(Names, ExistsOnDisk, ::testing::ValuesIn(kDiskNames),
                         [](const ::testing::TestParamInfo<DiskName>& info) { return info.param.name; });

TEST_F(TempDir, ExistsIsTrueForFolders) {
    createDir("\xc3\xa4lbum");
    EXPECT_TRUE(fs::exists(query(u"\u00e4lbum")));
    EXPECT_TRUE(fs::exists(tolv::i18n::to_ustring(dir_)));
}

TEST_F(TempDir, BackslashNameFindsFileThroughNormalizedNativeForm) {
    createDir("sub");
    createFile("sub/take.wav");
    const std::u16string hostName = tolv::i18n::to_ustring(dir_) + u"\\sub\\\\take.wav";
#if defined(_WIN32)
    // On Windows a backslash separates: the host's name is a native one already.
    EXPECT_TRUE(fs::exists(hostName));
#else
    EXPECT_FALSE(fs::exists(hostName));
#endif
    EXPECT_TRUE(fs::exists(fs::basic_path(fs::detail::make_native_form(hostName, true))));
}

// Every byte form that a careless conversion could make of a lone surrogate
// is present, so a match on any of them would show.
TEST_F(TempDir, InvalidUtf16NeverMatchesAnotherFile) {
    createFile("\xef\xbf\xbd.wav");  // U+FFFD, what a substituting conversion gives
    createFile(".wav");              // the surrogate dropped
    createFile("\xef\xbf\xbd\xef\xbf\xbd.wav");
#if !defined(_WIN32)
    // Names Windows cannot hold: '?' is reserved there, and these bytes are not UTF-8.
    createFile("?.wav");             // what a lossy code page conversion gives
    createFile("\xed\xa0\xbc.wav");  // the surrogate encoded as if it were a code point
    createFile("\xed\xbe\xb5.wav");
    createFile("\xed\xbe\xb5\xed\xa0\xbc.wav");
#endif
    const std::vector<std::u16string> invalid = {
        std::u16string(1, char16_t(0xD83C)) + u".wav",  // high surrogate alone
        std::u16string(1, char16_t(0xDFB5)) + u".wav",  // low surrogate alone
        std::u16string{char16_t(0xDFB5), char16_t(0xD83C)} + u".wav",  // pair reversed
    };
    for (const std::u16string& name : invalid) {
        SCOPED_TRACE(tolv::i18n::to_utf8(name));
        EXPECT_FALSE(fs::exists(query(name)));
        EXPECT_FALSE(fs::exists(fs::basic_path(query(name))));
    }
}

TEST_F(TempDir, EmbeddedNulNeverMatchesThePrefix) {
    createFile("a.wav");
    std::u16string name = u"a.wav";
    name.push_back(u'\0');
    name += u"x";
    EXPECT_TRUE(fs::exists(query(u"a.wav")));
    EXPECT_FALSE(fs::exists(query(name)));
}

TEST_F(TempDir, KindOfTellsRegularFilesFromEverythingAReaderMustRefuse) {
    createFile("t\xc3\xb6n.wav");
    createDir("\xc3\xa4lbum");
    EXPECT_EQ(fs::kind_of(query(u"t\u00f6n.wav")), fs::file_kind::regular);
    EXPECT_EQ(fs::kind_of(query(u"\u00e4lbum")), fs::file_kind::directory);
    EXPECT_EQ(fs::kind_of(query(u"missing.wav")), fs::file_kind::none);
    EXPECT_EQ(fs::kind_of(u""), fs::file_kind::none);
    EXPECT_EQ(fs::kind_of(query(u"t\u00f6n.wav") + std::u16string(1, u'\0') + u"x"), fs::file_kind::none);
#ifdef _WIN32
    EXPECT_EQ(fs::kind_of(u"NUL"), fs::file_kind::character_device);
    EXPECT_EQ(fs::kind_of(u"\\\\.\\pipe\\nothing"), fs::file_kind::fifo);
#else
    const std::string fifo = dir_ + "/pipe.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(fs::kind_of(query(u"pipe.wav")), fs::file_kind::fifo);
    EXPECT_EQ(fs::kind_of(u"/dev/zero"), fs::file_kind::character_device);
#endif
    EXPECT_STREQ(fs::describe(fs::file_kind::fifo), "a named pipe");
    EXPECT_STREQ(fs::describe(fs::file_kind::directory), "a folder");
}

// One holder per file at a time, also within one process; the lock is the
// file's, not the name's spelling; released, the next holder gets it.
TEST_F(TempDir, FileLockHasOneHolderPerFileUntilReleased) {
    createFile("t\xc3\xb6n.wav");
    const std::u16string name = query(u"t\u00f6n.wav");
    std::string reason;
    fs::file_lock first, second, other;
    ASSERT_EQ(first.lock(name, reason), fs::file_lock::outcome::locked) << reason;
    EXPECT_TRUE(first.held());
    EXPECT_EQ(second.lock(name, reason), fs::file_lock::outcome::in_use);
    EXPECT_EQ(reason, "another writer has the file open");
    EXPECT_FALSE(second.held());
#ifdef _WIN32
    // Another spelling of the same file: case and separators.
    std::u16string respelled = name;
    for (char16_t& c : respelled) {
        if (c == u'/') c = u'\\';
        else if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    EXPECT_EQ(second.lock(respelled, reason), fs::file_lock::outcome::in_use);
#endif
    EXPECT_EQ(other.lock(query(u"missing.wav"), reason), fs::file_lock::outcome::locked) << reason;
    first.release();
    EXPECT_FALSE(first.held());
    EXPECT_EQ(second.lock(name, reason), fs::file_lock::outcome::locked) << reason;
    // The file itself is untouched by the lock.
    EXPECT_TRUE(fs::exists(name));
}

#ifndef _WIN32
// A failed open leaves nothing behind: the empty file that locking made goes
// with the lock, a file that was there before (or has been written) stays.
TEST_F(TempDir, FileLockRemovesOnlyTheEmptyFileItMade) {
    std::string reason;
    fs::file_lock made, existing, written;
    createFile("there.wav");
    ASSERT_EQ(made.lock(query(u"new.wav"), reason), fs::file_lock::outcome::locked) << reason;
    ASSERT_EQ(existing.lock(query(u"there.wav"), reason), fs::file_lock::outcome::locked) << reason;
    ASSERT_EQ(written.lock(query(u"written.wav"), reason), fs::file_lock::outcome::locked) << reason;
    std::ofstream(dir_ + "/written.wav") << "RIFF";
    EXPECT_TRUE(fs::exists(query(u"new.wav")));
    made.release(true);
    existing.release(true);
    written.release(true);
    EXPECT_FALSE(fs::exists(query(u"new.wav")));
    EXPECT_TRUE(fs::exists(query(u"there.wav")));
    EXPECT_TRUE(fs::exists(query(u"written.wav")));
}
#endif

TEST(Exists, EmptyPathIsFalse) {
    EXPECT_FALSE(fs::exists(std::u16string()));
    EXPECT_FALSE(fs::exists(fs::basic_path()));
}

}  // namespace
