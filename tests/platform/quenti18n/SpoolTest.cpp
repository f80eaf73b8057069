// The private copy of a pipe: what the stream gave, in the temporary folder
// under a fresh owner-only name, and nothing left however the copy ends.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tolv/i18n.hpp"
#include "tolv/spool.hpp"

namespace {

namespace fs = tolv::filesystem;

// The seed is fixed and the engine's output is laid down by the standard, so equal sizes give
// equal bytes and a test can call this again for the expected value.
std::vector<char> pattern(std::size_t size) {
    std::vector<char> bytes(size);
    std::mt19937 random(42);
    for (char& b : bytes) b = static_cast<char>(random());
    return bytes;
}

// Widens the path unit by unit, so where wchar_t holds a whole code point the path must have no
// surrogate pairs. A file that cannot be opened also reads as empty.
std::vector<char> contents(const std::u16string& path) {
    std::ifstream in(std::filesystem::path(std::wstring(path.begin(), path.end())), std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// Gives each test a folder with a "tmp" inside that serves as the temporary folder. There is one
// feeder thread at a time: join it before calling feed() or sink() again, since assigning to a
// running std::thread terminates the program.
class Spool : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device seed;
        folder = std::filesystem::temp_directory_path() / ("vennet-spool-" + std::to_string(seed()));
        std::filesystem::create_directory(folder);
        // Kept apart from the folder that holds the fifos, so that left() sees only what spooling
        // made.
        spoolFolder = folder / "tmp";
        std::filesystem::create_directory(spoolFolder);
        setTemporaryFolder(spoolFolder);
#ifndef _WIN32
        // A feeder whose reader went early must fail its write, not end the test.
        std::signal(SIGPIPE, SIG_IGN);
#endif
    }
    void TearDown() override {
        // Comes first because the thread may still use the pipe, and destroying a joinable
        // std::thread would terminate the program.
        if (feeder.joinable()) feeder.join();
        setTemporaryFolder(oldFolder);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    void setTemporaryFolder(const std::filesystem::path& to) {
#ifdef _WIN32
        if (oldFolder.empty()) oldFolder = std::getenv("TMP") ? std::getenv("TMP") : "";
        _putenv_s("TMP", to.string().c_str());
#else
        // Only the first call saves the old value; later ones find oldFolder filled. So a test can
        // redirect the folder again and TearDown still restores the original, or "/tmp" if none
        // was set.
        if (oldFolder.empty()) oldFolder = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
        setenv("TMPDIR", to.c_str(), 1);
#endif
    }

    std::vector<std::string> left() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(spoolFolder)) names.push_back(e.path().filename().string());
        return names;
    }

    /** A pipe that a thread fills with `bytes` once it is opened; its name. */
    std::u16string feed(const std::vector<char>& bytes) {
#ifdef _WIN32
        static int serial = 0;
        const std::wstring name = L"\\\\.\\pipe\\vennet-spool-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(++serial);
        // Created before the thread starts, so the name can already be opened when it is returned.
        HANDLE pipe = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536,
                                         0, nullptr);
        EXPECT_NE(pipe, INVALID_HANDLE_VALUE);
        feeder = std::thread([pipe, bytes] {
            // ERROR_PIPE_CONNECTED means the reader opened the pipe before this call, which is a
            // success as well.
            if (::ConnectNamedPipe(pipe, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED) {
                std::size_t done = 0;
                while (done < bytes.size()) {
                    DWORD written = 0;
                    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 40000));
                    if (!::WriteFile(pipe, bytes.data() + done, chunk, &written, nullptr)) break;
                    done += written;
                }
                ::FlushFileBuffers(pipe);
            }
            ::CloseHandle(pipe);
        });
        return std::u16string(name.begin(), name.end());
#else
        // Each call uses the same name, so the fifo of an earlier call is unlinked first; mkfifo
        // fails on an existing name.
        const std::string name = (folder / "in.fifo").string();
        ::unlink(name.c_str());
        EXPECT_EQ(::mkfifo(name.c_str(), 0600), 0);
        // Opening a fifo for writing blocks until a reader opens it, so it must happen off the
        // test's thread. The test has to open the returned name, or the join in TearDown waits
        // forever. The bytes are captured by copy because callers pass temporaries.
        feeder = std::thread([name, bytes] {
            const int fd = ::open(name.c_str(), O_WRONLY);
            if (fd < 0) return;
            std::size_t done = 0;
            while (done < bytes.size()) {
                // A write may take fewer bytes than offered, hence the loop. If the reader has
                // gone, it returns -1, as SIGPIPE is ignored.
                const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
        return tolv::i18n::to_ustring(name);
#endif
    }

    /** A pipe whose reading thread keeps what arrives in `received`; its name. */
    std::u16string sink() {
#ifdef _WIN32
        static int serial = 0;
        const std::wstring name = L"\\\\.\\pipe\\vennet-sink-test-" + std::to_wstring(::GetCurrentProcessId()) +
                                  L"-" + std::to_wstring(++serial);
        HANDLE pipe = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536,
                                         0, nullptr);
        EXPECT_NE(pipe, INVALID_HANDLE_VALUE);
        feeder = std::thread([this, pipe] {
            if (::ConnectNamedPipe(pipe, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED) {
                char buffer[4096];
                DWORD got = 0;
                while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
                    received.insert(received.end(), buffer, buffer + got);
            }
            ::CloseHandle(pipe);
        });
        return std::u16string(name.begin(), name.end());
#else
        const std::string name = (folder / "out.fifo").string();
        EXPECT_EQ(::mkfifo(name.c_str(), 0600), 0);
        // Reads until the writer closes its end, so a join returns only once the delivery has let
        // go of the pipe.
        feeder = std::thread([this, name] {
            const int fd = ::open(name.c_str(), O_RDONLY);
            if (fd < 0) return;
            char buffer[4096];
            ssize_t got;
            while ((got = ::read(fd, buffer, sizeof buffer)) > 0) received.insert(received.end(), buffer, buffer + got);
            ::close(fd);
        });
        return tolv::i18n::to_ustring(name);
#endif
    }

    std::filesystem::path folder, spoolFolder;
    std::string oldFolder;
    std::thread feeder;
    // Filled by the sink's thread; join feeder before reading it.
    std::vector<char> received;
};

// Larger than a pipe's buffer and the copy's own, so that it takes many reads.
TEST_F(Spool, CopiesTheWholeStreamIntoTheTemporaryFolder) {
    // An odd size is no multiple of an even block size, so the last block is a partial one: 300001
    // is 4 * 65536 + 37857.
    const std::vector<char> bytes = pattern(300001);
    fs::spooled_file copy;
    std::string reason;
    ASSERT_TRUE(copy.copy(feed(bytes), u"flac", reason)) << reason;
    EXPECT_EQ(copy.size(), bytes.size());
    EXPECT_EQ(contents(copy.path()), bytes);
    const std::filesystem::path made(std::wstring(copy.path().begin(), copy.path().end()));
    // Compares the folders themselves rather than their spelling, so a symbolic link in the
    // temporary path does no harm.
    EXPECT_TRUE(std::filesystem::equivalent(made.parent_path(), spoolFolder));
    EXPECT_EQ(made.extension(), ".flac");
#ifndef _WIN32
    struct stat info;
    ASSERT_EQ(::stat(made.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
    // A second copy gets a name of its own, and drops the first.
    const std::u16string first = copy.path();
    // The first feeder must be joined before feed() assigns a new thread.
    feeder.join();
    ASSERT_TRUE(copy.copy(feed({'a', 'b'}), u"", reason)) << reason;
    EXPECT_NE(copy.path(), first);
    EXPECT_EQ(left().size(), 1u);
    EXPECT_EQ(std::filesystem::path(std::wstring(copy.path().begin(), copy.path().end())).extension(), "");
    copy.remove();
    EXPECT_FALSE(copy.held());
    EXPECT_TRUE(left().empty());
}

// The other way: an empty private file that someone fills, then passed on
// whole into a pipe, and kept until removed.
TEST_F(Spool, AFileMadeEmptyIsPassedOnWholeIntoAPipe) {
    fs::spooled_file file;
    std::string reason;
    ASSERT_TRUE(file.create(u"wav", reason)) << reason;
    EXPECT_TRUE(contents(file.path()).empty());
    const std::vector<char> bytes = pattern(200003);
    {
        std::ofstream out(std::filesystem::path(std::wstring(file.path().begin(), file.path().end())),
                          std::ios::binary);
        // Some bytes may sit in the stream's buffer until the block ends and closes it, so
        // deliver() has to come after the block.
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_TRUE(file.deliver(sink(), reason)) << reason;
    feeder.join();
    EXPECT_EQ(received, bytes);
    // Delivering does not use up the file; only remove() drops it.
    EXPECT_EQ(left().size(), 1u);
    file.remove();
    EXPECT_TRUE(left().empty());
    EXPECT_FALSE(file.deliver(u"anywhere", reason));
}

// The writer opens the pipe and closes it at once. An immediate end of stream counts as a
// successful copy of size 0, not as a failure.
TEST_F(Spool, AStreamThatGivesNothingMakesAnEmptyCopy) {
    fs::spooled_file copy;
    std::string reason;
    ASSERT_TRUE(copy.copy(feed({}), u"wav", reason)) << reason;
    EXPECT_EQ(copy.size(), 0u);
    EXPECT_TRUE(contents(copy.path()).empty());
}

TEST_F(Spool, TheCopyGoesWithItsOwnerAndMovesWithIt) {
    std::string reason;
    fs::spooled_file moved;
    {
        fs::spooled_file copy;
        ASSERT_TRUE(copy.copy(feed(pattern(10)), u"wav", reason)) << reason;
        // Ownership passes to the target, so the end of the block destroys an object that holds
        // nothing and the file stays.
        moved = std::move(copy);
        EXPECT_FALSE(copy.held());
    }
    EXPECT_EQ(left().size(), 1u);
    EXPECT_EQ(contents(moved.path()), pattern(10));
    // Assigning over a holder removes the file it held.
    moved = fs::spooled_file();
    EXPECT_TRUE(left().empty());
}

TEST_F(Spool, FailuresSayWhyAndLeaveNothing) {
    fs::spooled_file copy;
    std::string reason;
    EXPECT_FALSE(copy.copy(tolv::i18n::to_ustring((folder / "missing").string()), u"wav", reason));
    EXPECT_NE(reason.find("cannot open it"), std::string::npos) << reason;
    EXPECT_FALSE(copy.held());
    EXPECT_TRUE(left().empty());

    const std::filesystem::path gone = folder / "no-such-folder";
    setTemporaryFolder(gone);
    // Cleared so that text from the first failure cannot satisfy the next check.
    reason.clear();
    EXPECT_FALSE(copy.copy(tolv::i18n::to_ustring((folder / "missing").string()), u"wav", reason));
    // The source is missing as well, but the reason must name the temporary folder. The two names
    // differ, so the source's cannot match by accident.
    EXPECT_NE(reason.find(gone.filename().string()), std::string::npos) << reason;
    EXPECT_FALSE(std::filesystem::exists(gone));
}

#ifndef _WIN32
// In a child process: a copy under a file size limit of 100,000 bytes.
[[noreturn]] void copyUnderSizeLimit(const std::u16string& source) {
    // By default this signal kills the process; ignored, it lets the write fail with an error that
    // the copy can report.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    // Lowering the hard limit cannot be undone by an ordinary process, which is why this runs in a
    // child.
    limit.rlim_cur = limit.rlim_max = 100000;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    fs::spooled_file copy;
    std::string reason;
    const bool copied = copy.copy(source, u"wav", reason);
    std::fprintf(stderr, "%s\n", reason.c_str());
    // One block of 65536 bytes fits under 100000 and a second would end at 131072, so the reason
    // counts one block. std::exit does not destroy locals, so the partial file must already have
    // been removed by the failed copy itself.
    std::exit(!copied && !copy.held() && reason.find("failed after 65536 bytes") != std::string::npos ? 0 : 1);
}

// A temporary folder that fills up (here a file size limit, which fails the
// write as a full disk does): the copy fails, names the cause and is gone.
TEST_F(Spool, AWriteThatFailsRemovesThePartialCopy) {
    // Fed from outside the child: the thread waits in open() until the copy opens the fifo. The
    // copy stops before taking all 200000 bytes, so the feeder's write then fails and its loop
    // ends.
    const std::u16string source = feed(pattern(200000));
    EXPECT_EXIT(copyUnderSizeLimit(source),
        ::testing::ExitedWithCode(0), "File too large");
    EXPECT_TRUE(left().empty());
}
#endif

}  // namespace
