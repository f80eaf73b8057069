// The channel holder through the real framework and the scriptable test plug-ins.
#include <gtest/gtest.h>

#include <boost/any.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ChannelHolder.hpp"
#include "vennet/Exceptions.hpp"

using namespace vennet::multimedia;
namespace fs = std::filesystem;

namespace {

// The build has to define VENNET_TEST_PLUGIN_DIR and VENNET_PLUGIN_SUFFIX as string literals. The
// suffix is joined to the literal before it at compile time, and only then does + append the
// result to kDir.
const std::string kDir = VENNET_TEST_PLUGIN_DIR;
const std::string kDevice = kDir + "/test_device" VENNET_PLUGIN_SUFFIX;
const std::string kConverter = kDir + "/test_converter" VENNET_PLUGIN_SUFFIX;
const std::string kFilter = kDir + "/test_filter" VENNET_PLUGIN_SUFFIX;
// Ends in a slash, unlike kDir, so a file name is appended to it directly.
const std::string kMissing = "/nonexistent/dir/";

// Shared by all tests in this file; SetUp zeroes it, so each test counts from 0.
int gHandlersDestroyed = 0;

// Makes the end of the handler's life visible. The holder is given a raw pointer, and the tests
// expect one destruction per holder, including when the holder's constructor throws.
class CountedAudioHandler : public AudioEventHandler {
public:
    ~CountedAudioHandler() override { ++gHandlersDestroyed; }
};

class ChannelHolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        gHandlersDestroyed = 0;
        // The test name in the path keeps tests that run at the same time out of each other's
        // scripts and logs.
        dir = fs::temp_directory_path() /
              ("holder-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run may have left, so that an old script or log is not read
        // as this test's own.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // A reading script; returns its path.
    std::string script(const std::string& name, const std::string& text) {
        const fs::path p = dir / name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a plug-in is given its path.
        std::ofstream(p) << text;
        return p.string();
    }

    // Takes the device first, while the ChannelHolder constructor takes the converter first. Both
    // are strings, so a swapped pair compiles and shows up only as a creation failure.
    std::unique_ptr<ChannelHolder> reader(const std::string& device = kDevice,
                                          const std::string& converter = kConverter) {
        return std::make_unique<ChannelHolder>(converter.c_str(), device.c_str(), 0, 0,
                                               new CountedAudioHandler);
    }

    // Init with "Filename" = path; init results released here.
    static void init(ChannelHolder& holder, const std::string& path) {
        // Widens the path byte by byte, which gives correct UTF-16 for ASCII paths only. The
        // options map holds just the address of this value, so it has to outlive the init call.
        boost::any name = std::u16string(path.begin(), path.end());
        std::map<std::string, void*> options{{"Filename", &name}};
        std::map<std::string, void*> results;
        // The results are heap objects that the caller must free. An init that throws may already
        // have filled in some of them, so both ways out release the map.
        try {
            holder.init(options, results);
        } catch (...) {
            release(results);
            throw;
        }
        release(results);
    }

    // The values are heap-allocated boost::any objects behind void pointers. The cast is needed
    // because deleting through void* is undefined, and clearing the map leaves no dangling
    // pointers behind.
    static void release(std::map<std::string, void*>& results) {
        for (auto& r : results) delete static_cast<boost::any*>(r.second);
        results.clear();
    }

    static void openPlain(ChannelHolder& holder) {
        boost::any start = 0.0;
        holder.open({{"StartSample", &start}});
    }

    // Returns the text of the library exception that f throws and, if asked, stores its identifier
    // in name. Without an exception, name stays as it was and the marker text is returned, so
    // comparisons with either one fail. Exceptions of other types pass through and fail the test.
    static std::string messageOf(const std::function<void()>& f, std::string* name = nullptr) {
        try {
            f();
        } catch (const Exception& e) {
            if (name) *name = e.name();
            return e.what();
        }
        return "<no exception>";
    }

    fs::path dir;
};

TEST_F(ChannelHolderTest, RetriesEachPluginByItsBareFileName) {
    // test-plugins-bare is on LD_LIBRARY_PATH only (ctest property): the full
    // paths fail, the bare names load.
    const std::string path = script("a.txt", "record audio 10 1 4\nend\n");
    // Creating the holder loads two plug-ins and would throw if either were not found, so reaching
    // the next line already proves both retries. The temporary strings behind c_str() live until
    // the constructor has returned.
    ChannelHolder holder((kMissing + "test_bare_converter" VENNET_PLUGIN_SUFFIX).c_str(),
                         (kMissing + "test_bare_device" VENNET_PLUGIN_SUFFIX).c_str(), 0, 0,
                         new CountedAudioHandler);
    // Must come before addFilter, which fails on a holder that has not been initialised.
    init(holder, path);
    ASSERT_NE(holder.getInputStream(), nullptr);
    holder.addFilter(StreamKind::Output, kMissing + "test_bare_filter" VENNET_PLUGIN_SUFFIX, {});
}

TEST_F(ChannelHolderTest, CreationFailuresNameTheirPluginAndReleaseTheHandler) {
    struct Case {
        std::string converter, device, expected;
    };
    // Only one of the two plug-ins is bad in each row, so the expected identifier shows which of
    // them was blamed.
    const Case cases[] = {
        {kMissing + "nothing" VENNET_PLUGIN_SUFFIX, kDevice, "ConverterCreationFailed"},
        {kDir + "/test_no_entry" VENNET_PLUGIN_SUFFIX, kDevice, "ConverterCreationFailed"},
        {kDevice, kDevice, "ConverterCreationFailed"},  // wrong kind
        {kConverter, kMissing + "nothing" VENNET_PLUGIN_SUFFIX, "ChannelCreationFailed"},
        {kConverter, kDir + "/test_wrong_abi" VENNET_PLUGIN_SUFFIX, "ChannelCreationFailed"},
        {kConverter, kConverter, "ChannelCreationFailed"},  // wrong kind
        {kConverter, kDir + "/test_failing_factory" VENNET_PLUGIN_SUFFIX, "ChannelCreationFailed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.converter + " / " + c.device);
        // Zeroed for each row, because SetUp runs only once for the whole table.
        gHandlersDestroyed = 0;
        std::string name;
        // A reader that was created after all would be destroyed at once and also count one
        // handler. The name check is what proves the failure: without an exception, name stays
        // empty.
        messageOf([&] { reader(c.device, c.converter); }, &name);
        EXPECT_EQ(name, c.expected);
        EXPECT_EQ(gHandlersDestroyed, 1);
    }
    // Checks the C++ types as well, since the loop above compares only identifiers.
    EXPECT_THROW(reader(kDevice, kMissing + "x" VENNET_PLUGIN_SUFFIX), ConverterCreationFailedException);
    EXPECT_THROW(reader(kMissing + "x" VENNET_PLUGIN_SUFFIX, kConverter), ChannelCreationFailedException);
}

TEST_F(ChannelHolderTest, FrameworkFailureInInitBecomesUnexpectedAndLeavesNoStreams) {
    const std::string path = script("i.txt", "end\n");
    auto holder = reader();
    boost::any name = std::u16string(path.begin(), path.end());
    boost::any stale;
    // The entry points at a stack object, so this map must not go through release(), which would
    // delete it. That is why the test calls holder->init directly and not the init helper.
    std::map<std::string, void*> results{{"Stale", &stale}};  // the framework wants it empty
    std::string id;
    EXPECT_EQ(messageOf([&] { holder->init({{"Filename", &name}}, results); }, &id),
              "Unexpected exception occurred when initializing channel to communicate with file");
    EXPECT_EQ(id, "Unexpected");
    EXPECT_EQ(holder->getInputStream(), nullptr);
    EXPECT_EQ(holder->getOutputStream(), nullptr);
    // The failure came as an exception and not as an error event, so the handler's flag is still
    // unset.
    EXPECT_FALSE(holder->hasError());
}

// Only the part of the identifier after the last colon is looked up: vmm:audiodevice:FileCorrupt
// gives the text for FileCorrupt. Unlike a framework failure, an event also sets the error flag,
// which is still set after the throw.
TEST_F(ChannelHolderTest, ErrorEventDuringInitLeavesAsTheWriteExceptionAndNoStreams) {
    const std::string path = script("e.txt", "error vmm:audiodevice:FileCorrupt at-init\n");
    auto holder = reader();
    std::string name;
    EXPECT_EQ(messageOf([&] { init(*holder, path); }, &name),
              "Unable to read the file. The file appears to be corrupt.");
    EXPECT_EQ(name, "AudioWrite");
    EXPECT_EQ(holder->getInputStream(), nullptr);
    EXPECT_EQ(holder->getOutputStream(), nullptr);
    EXPECT_TRUE(holder->hasError());
}

TEST_F(ChannelHolderTest, ErrorEventDuringOpenOrCloseThrowsAfterTheChannelCallReturned) {
    const std::string atOpen = script("o.txt", "error vmm:audiodevice:SeekFailed at-open\nend\n");
    auto holder = reader();
    init(*holder, atOpen);
    // The scripted error waits for open, so init succeeds and the streams exist.
    EXPECT_NE(holder->getInputStream(), nullptr);
    EXPECT_THROW(openPlain(*holder), AudioWriteException);
    // The flag stays: close throws too, after closing.
    EXPECT_THROW(holder->close(), AudioWriteException);

    const std::string atClose = script("c.txt", "error a:b:ReadFailed at-close\nend\n");
    // Needs a fresh holder, because the first one's error flag is never cleared and its open would
    // throw again.
    auto second = reader();
    init(*second, atClose);
    // Runs outside messageOf on purpose: the error is due at close, so a throw from open has to
    // fail the test.
    openPlain(*second);
    EXPECT_EQ(messageOf([&] { second->close(); }), "Unable to read the file.");
}

TEST_F(ChannelHolderTest, DeviceFailureOnTheWorkerThreadReachesTheCallersCheck) {
    // The pause keeps the failure after open(), whose own check would report it on a loaded machine.
    const std::string path = script("w.txt", "record audio 100 2 4\npause 300\nerror x:y:ReadFailed\n");
    auto holder = reader();
    init(*holder, path);
    openPlain(*holder);
    std::vector<void*> records;
    std::size_t got = 0;
    // Bounds the wait, so that an error which never arrives ends in failed checks and not in a
    // hanging test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!holder->hasError() && std::chrono::steady_clock::now() < deadline) {
        std::size_t n = 0;
        holder->getInputStream()->read(1000, records, n);
        got += n;
    }
    // What the device queued before it failed is still there.
    for (std::size_t n = 1; n != 0;) {
        holder->getInputStream()->read(1000, records, n);
        got += n;
    }
    EXPECT_EQ(got, 100u);
    // A device that stopped on an error does not count as done.
    EXPECT_FALSE(holder->getInputStream()->isDeviceDone());
    EXPECT_EQ(messageOf([&] { holder->throwIfError(); }), "Unable to read the file.");
    for (void* r : records) {
        // Each record is a heap-allocated vector whose first element holds a buffer from new[].
        // The buffer goes first, because its only pointer is inside the record.
        auto* record = static_cast<std::vector<boost::any>*>(r);
        delete[] boost::any_cast<unsigned char*>((*record)[0]);
        delete record;
    }
}

TEST_F(ChannelHolderTest, FlushBeforeInitAndAddFilterFailuresBecomeLibraryExceptions) {
    auto holder = reader();
    // The same call succeeds below once init has created the streams.
    EXPECT_EQ(messageOf([&] { holder->flush(StreamKind::Input); }),
              "Unexpected Exception occurred when flushing data");
    EXPECT_THROW(holder->addFilter(StreamKind::Output, kFilter, {}), FilterCreationFailedException);

    init(*holder, script("f.txt", "end\n"));
    EXPECT_NO_THROW(holder->flush(StreamKind::Input));
    // Three ways to fail: a library that cannot be found, a plug-in of the wrong kind, and a
    // filter told through its Fail option to fail while being configured.
    EXPECT_THROW(holder->addFilter(StreamKind::Output, kMissing + "nothing" VENNET_PLUGIN_SUFFIX, {}),
                 FilterCreationFailedException);
    EXPECT_THROW(holder->addFilter(StreamKind::Output, kDevice, {}), FilterCreationFailedException);
    boost::any fail = std::u16string(u"configure");
    EXPECT_THROW(holder->addFilter(StreamKind::Output, kFilter, {{"Fail", &fail}}),
                 FilterCreationFailedException);
    // The refused filters leave the stream usable, so a good one can still be added.
    EXPECT_NO_THROW(holder->addFilter(StreamKind::Output, kFilter, {}));
    // No error check follows a filter failure.
    EXPECT_FALSE(holder->hasError());
}

TEST_F(ChannelHolderTest, StreamKindSelectsTheStream) {
    auto holder = reader();
    EXPECT_EQ(holder->getStream(StreamKind::Input), nullptr);
    init(*holder, script("s.txt", "end\n"));
    EXPECT_EQ(holder->getStream(StreamKind::Input), holder->getInputStream());
    EXPECT_EQ(holder->getStream(StreamKind::Output), holder->getOutputStream());
    // The two comparisons above would also hold for null pointers, so both streams are checked for
    // existence too.
    EXPECT_NE(holder->getInputStream(), nullptr);
    EXPECT_NE(holder->getOutputStream(), nullptr);
}

TEST_F(ChannelHolderTest, ReopensAfterCloseWithoutANewInit) {
    const std::string path = script("r.txt", "record audio 5 1 4\nend\n");
    auto holder = reader();
    init(*holder, path);
    // The second round opens the same holder again with no init in between. Flushing after each
    // close drops what the device had queued, so the next round starts empty.
    for (int round = 0; round < 2; ++round) {
        openPlain(*holder);
        holder->close();
        holder->flush(StreamKind::Input);
    }
    // The log lies beside the script under its path plus .log. It is read while the holder is
    // still alive, so the device must have written its entries out by then.
    std::ifstream log(path + ".log");
    std::stringstream text;
    text << log.rdbuf();
    const std::string s = text.str();
    EXPECT_EQ(s.find("init read"), s.rfind("init read"));  // once
    // The first and the last match differ only if the text occurs at least twice.
    EXPECT_NE(s.find("open"), s.rfind("open"));            // twice
}

TEST_F(ChannelHolderTest, DestructionSwallowsEverythingAndReleasesTheHandlerLast) {
    {
        auto holder = reader();
        init(*holder, script("d.txt", "error a:ReadFailed at-close\nend\n"));
        openPlain(*holder);
        // Destroys the holder while its channel is open. An exception that left the destructor
        // would end the whole test program.
        holder.reset();  // close throws inside: swallowed
    }
    EXPECT_EQ(gHandlersDestroyed, 1);
    {
        auto neverInitialised = reader();
    }
    // The count is not reset between the blocks, so each holder adds exactly one: 1, 2, then 3.
    EXPECT_EQ(gHandlersDestroyed, 2);
    {
        auto errored = reader();
        // The failed init leaves a holder with its error flag set and no streams, which must still
        // be destroyed cleanly at the end of the block.
        EXPECT_THROW(init(*errored, script("x.txt", "error a:FileCorrupt at-init\n")), AudioWriteException);
    }
    EXPECT_EQ(gHandlersDestroyed, 3);
}

}  // namespace
