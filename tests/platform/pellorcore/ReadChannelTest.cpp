// A reading channel end to end: the scripted device on the channel's worker
// thread fills the input stream; the test reads as the library's readers do.
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "ChannelTestSupport.hpp"

using namespace pctest;

namespace {

class ReadChannel : public ::testing::Test {
protected:
    /** Writes the script, makes the channel with `limit`, inits and opens it. */
    void start(const std::string& script, std::size_t limit = 0) {
        scriptPath_ = dir_.write("input.wav", script);
        channel_ = std::make_unique<pellorcore::Channel>(testPlugin("test_device"), converter_, handler_, limit, 0);
        input_ = channel_->getInputStream();
        initOptions_.set("Filename", u16(scriptPath_));
        pellorcore::OptionMap results;
        channel_->init(initOptions_.map(), results);
        deleteResults(results);
        channel_->open(Options().set("StartSample", 0.0).map());
    }

    /** Reads until `units` arrived or the device stops; records go to `records`. */
    std::size_t readUnits(std::size_t count, std::size_t units, std::vector<void*>& records) {
        std::size_t total = 0;
        eventually([&] {
            std::size_t got = 0;
            input_->read(count, records, got);
            total += got;
            return total >= units || (input_->isDeviceDone() && input_->getDataAvailable() == 0);
        });
        return total;
    }

    std::string log() const { return scriptPath_ + ".log"; }

    ScratchDir dir_;
    pellorcore::Converter converter_{testPlugin("test_converter")};
    RecordingHandler handler_;
    Options initOptions_;
    std::unique_ptr<pellorcore::Channel> channel_;
    pellorcore::InputStream* input_ = nullptr;
    std::string scriptPath_;
};

std::size_t samplesOf(void* element) { return boost::any_cast<std::size_t>((*static_cast<Record*>(element))[1]); }
const unsigned char* bytesOf(void* element) {
    return boost::any_cast<unsigned char*>((*static_cast<Record*>(element))[0]);
}

TEST_F(ReadChannel, DeliversRecordsInOrderThenReportsDone) {
    start("record audio 100 2 4 fill 1\nrecord audio 100 2 4 fill 2\nrecord audio 100 2 4 fill 3\n");
    std::vector<void*> records;
    EXPECT_EQ(readUnits(1000, 300, records), 300u);
    ASSERT_EQ(records.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(samplesOf(records[i]), 100u);
        EXPECT_EQ(bytesOf(records[i])[0], i + 1);
        EXPECT_EQ(bytesOf(records[i])[399], i + 1);
    }
    releaseAll(records);
    EXPECT_TRUE(eventually([&] { return input_->isDeviceDone(); }));
    EXPECT_EQ(input_->getDataAvailable(), 0u);
    EXPECT_EQ(handler_.doneEvents(), 1);
    EXPECT_TRUE(handler_.messages().empty());
}

TEST_F(ReadChannel, SplitsARecordLargerThanTheCountAndKeepsTheRestInOrder) {
    // 1000 samples of 2 int16 channels: 4000 bytes of a ramp.
    start("record audio 1000 2 4 ramp\n");
    std::vector<void*> records;
    std::string bytes;
    std::vector<std::size_t> sizes;
    while (bytes.size() < 4000) {
        std::vector<void*> got;
        std::size_t n = 0;
        ASSERT_TRUE(eventually([&] {
            input_->read(300, got, n);
            return n != 0;
        }));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(samplesOf(got[0]), n);
        sizes.push_back(n);
        bytes.append(reinterpret_cast<const char*>(bytesOf(got[0])), n * 4);
        releaseAll(got);
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{300, 300, 300, 100}));
    for (std::size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(static_cast<unsigned char>(bytes[i]), i % 256) << "byte " << i;
}

TEST_F(ReadChannel, AppendsWholeRecordsWhileTheyFitTheCount) {
    start("repeat 3 record audio 100 1 4\nrecord video 2 3 1 3\n", 1000);
    ASSERT_TRUE(eventually([&] { return input_->getDataAvailable() == 301; }));
    std::vector<void*> records;
    std::size_t n = 0;
    input_->read(250, records, n);
    EXPECT_EQ(n, 200u);
    EXPECT_EQ(records.size(), 2u);
    input_->read(250, records, n);
    EXPECT_EQ(n, 101u);  // the last audio record and the one-unit video frame
    EXPECT_EQ(records.size(), 4u);
    releaseAll(records);
}

TEST_F(ReadChannel, NeverSplitsAVideoFrameAndDeliversItWhole) {
    start("record video 4 5 3 3 fill 9\n");
    std::vector<void*> records;
    std::size_t n = 0;
    ASSERT_TRUE(eventually([&] {
        input_->read(0, records, n);
        return n != 0;
    }));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(static_cast<Record*>(records[0])->size(), 5u);
    EXPECT_EQ(bytesOf(records[0])[59], 9);
    releaseAll(records);
}

TEST_F(ReadChannel, TellsTheDeviceTheCallersReadCount) {
    start("repeat 40 record audio 64 1 4\n", 64);
    ASSERT_TRUE(eventually([&] { return input_->getDataAvailable() != 0; }));
    std::vector<void*> records;
    EXPECT_EQ(readUnits(123, 40 * 64, records), 40u * 64);
    releaseAll(records);
    const auto produces = linesStartingWith(log(), "produce ");
    ASSERT_FALSE(produces.empty());
    EXPECT_EQ(produces.front(), "produce 0");  // before the first read
    EXPECT_EQ(produces.back(), "produce 123");
}

struct LimitCase {
    const char* name;
    std::size_t limit;
    std::size_t recordUnits;
    std::size_t maxHeld;  // the limit plus one record at most
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class ReadChannelLimit : public ReadChannel, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ReadChannelLimit, StaysBoundedAndStillDeliversEverything) {
    const LimitCase& c = GetParam();
    start("repeat 50 record audio " + std::to_string(c.recordUnits) + " 1 2\n", c.limit);
    ASSERT_TRUE(eventually([&] { return input_->getDataAvailable() >= c.maxHeld; }));
    // The worker must now be idle: give it time to overfill if it would.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(input_->getDataAvailable(), c.maxHeld);
    std::vector<void*> records;
    EXPECT_EQ(readUnits(c.recordUnits, 50 * c.recordUnits, records), 50 * c.recordUnits);
    EXPECT_EQ(records.size(), 50u);
    releaseAll(records);
}

const LimitCase limitCases[] = {
    // 0: records of 100 kB until the stream holds DEFAULT_BYTES (11 of them);
    // records of 400 kB still DEFAULT_RECORDS deep.
    {"ZeroMeansDefaultBytes", 0, 100000, 11 * 100000},
    {"ZeroMeansAtLeastDefaultRecords", 0, 400000, pellorcore::InputStream::DEFAULT_RECORDS * 400000},
    {"UnitsLimitPlusOneRecord", 250, 100, 300},
    {"ExactMultiple", 300, 100, 300},
    {"RecordLargerThanLimit", 10, 100, 100},
};
INSTANTIATE_TEST_SUITE_P(Limits, ReadChannelLimit, ::testing::ValuesIn(limitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReadChannel, DeviceErrorIsOneMessageAndLeavesTheDeviceNotDone) {
    start("record audio 10 1 4\nerror vmm:audiodevice:ReadFailed the disk went away\nrecord audio 10 1 4\n");
    ASSERT_TRUE(handler_.waitForMessages(1));
    std::vector<void*> records;
    std::size_t n = 0;
    input_->read(100, records, n);
    EXPECT_EQ(n, 10u);
    for (int i = 0; i < 5; ++i) {
        input_->read(100, records, n);
        EXPECT_EQ(n, 0u);
    }
    releaseAll(records);
    EXPECT_FALSE(input_->isDeviceDone());
    const auto messages = handler_.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].identifier, "vmm:audiodevice:ReadFailed");
    EXPECT_EQ(messages[0].text, "the disk went away");
    EXPECT_NE(messages[0].thread, std::this_thread::get_id());
    EXPECT_EQ(handler_.doneEvents(), 0);
}

// A device that produces without waiting is run by the caller's calls, one
// record whenever the stream is empty: no read-ahead, cuts and order as on the
// worker, its end known as soon as it is asked for, its failure posted on the
// caller's thread.
TEST_F(ReadChannel, DeviceProducingWithoutWaitingRunsOnTheCallersCallsOneRecordAtATime) {
    start("on-caller\nrecord audio 100 1 4 ramp 0\nrecord audio 100 1 4 fill 7\n"
          "error vmm:audiodevice:FileCorrupt broken\nrecord audio 100 1 4\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a worker would have read ahead by now
    EXPECT_EQ(input_->getDataAvailable(), 100u) << "one record, made when asked";

    std::vector<void*> records;
    std::size_t n = 0;
    input_->read(30, records, n);  // the head of the first record
    ASSERT_EQ(n, 30u);
    input_->read(1000, records, n);  // its rest; the next is not made while one waits
    ASSERT_EQ(n, 70u);
    input_->read(1000, records, n);
    ASSERT_EQ(n, 100u);
    ASSERT_EQ(records.size(), 3u);
    // Two bytes a sample: the head holds bytes 0 to 59 of the ramp.
    EXPECT_EQ(bytesOf(records[0])[59], 59);
    EXPECT_EQ(bytesOf(records[1])[0], 60) << "the rest starts where the head ended";
    EXPECT_EQ(bytesOf(records[1])[139], 199);
    EXPECT_EQ(bytesOf(records[2])[199], 7);
    releaseAll(records);
    EXPECT_TRUE(handler_.messages().empty());

    EXPECT_FALSE(input_->isDeviceDone());  // asking made the device fail
    const auto messages = handler_.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].identifier, "vmm:audiodevice:FileCorrupt");
    EXPECT_EQ(messages[0].thread, std::this_thread::get_id());
    input_->read(1000, records, n);
    EXPECT_EQ(n, 0u) << "a failed device delivers nothing more";
    EXPECT_EQ(input_->getDataAvailable(), 0u);
    channel_->close();
}

// As the library's audio reader gives a record back once it has its samples.
void giveBack(pellorcore::InputStream& input, void* element) {
    auto& entries = *static_cast<Record*>(element);
    auto* block = boost::any_cast<unsigned char*>(&entries[0]);
    delete[] *block;
    *block = nullptr;
    input.recycle(element);
}

TEST_F(ReadChannel, RecordsGivenBackAreFilledAgainByProducesOnTheCallersThread) {
    start("on-caller\nreuse\nrecord audio 10 1 4 fill 1\nrecord audio 10 1 4 fill 2\n"
          "record audio 10 1 4 fill 3\nrecord audio 20 2 4 fill 4\nrecord audio 10 1 4 fill 5\n");
    std::vector<void*> records;
    std::size_t n = 0;
    input_->read(10, records, n);
    input_->read(10, records, n);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(linesStartingWith(log(), "reuse").empty()) << "nothing was given back yet";
    void* const last = records[1];
    giveBack(*input_, records[0]);
    giveBack(*input_, records[1]);
    records.clear();
    input_->recycle(nullptr);  // ignored

    for (int fill : {3, 4, 5}) {
        input_->read(100, records, n);
        ASSERT_EQ(records.size(), 1u);
        const std::size_t samples = fill == 4 ? 20 : 10;
        EXPECT_EQ(n, samples);
        EXPECT_EQ(samplesOf(records[0]), samples);
        EXPECT_EQ(bytesOf(records[0])[0], fill);
        EXPECT_EQ(bytesOf(records[0])[samples * (fill == 4 ? 2 : 1) * 2 - 1], fill);
        // Given back at once, the record last given back is the next one filled.
        if (fill == 3) {
            EXPECT_EQ(records[0], last) << "the spares are taken last in, first out";
        }
        giveBack(*input_, records[0]);
        records.clear();
    }
    EXPECT_EQ(linesStartingWith(log(), "reuse").size(), 3u);
    EXPECT_TRUE(input_->isDeviceDone());
    channel_->close();
}

TEST_F(ReadChannel, RecordsOfAFilterAreReleasedNotFilledAgain) {
    // A filter's records run the filter's code, which the next init may unload.
    scriptPath_ = dir_.write("input.wav", "on-caller\nreuse\nrepeat 3 record audio 10 1 4 fill 1\n");
    channel_ = std::make_unique<pellorcore::Channel>(testPlugin("test_device"), converter_, handler_, 0, 0);
    input_ = channel_->getInputStream();
    initOptions_.set("Filename", u16(scriptPath_));
    pellorcore::OptionMap results;
    channel_->init(initOptions_.map(), results);
    deleteResults(results);
    input_->addFilter(testPlugin("test_filter"), {});
    channel_->open(Options().set("StartSample", 0.0).map());
    std::vector<void*> records;
    std::size_t n = 0;
    for (int i = 0; i < 3; ++i) {
        input_->read(10, records, n);
        ASSERT_EQ(n, 10u);
        EXPECT_EQ(bytesOf(records[0])[19], 1);
        giveBack(*input_, records[0]);
        records.clear();
    }
    EXPECT_TRUE(linesStartingWith(log(), "reuse").empty());
    channel_->close();
}

#ifdef __linux__
std::size_t threadsOfThisProcess() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++n;
    }
    return n;
}

TEST_F(ReadChannel, OnlyAChannelThatReadsAheadStartsAWorkerThread) {
    const std::size_t before = threadsOfThisProcess();
    start("on-caller\nrecord audio 10 1 4 fill 1\n");
    std::vector<void*> records;
    std::size_t n = 0;
    input_->read(10, records, n);
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(threadsOfThisProcess(), before) << "the caller makes every record";
    releaseAll(records);
    channel_.reset();

    start("record audio 10 1 4 fill 1\n");
    EXPECT_EQ(readUnits(10, 10, records), 10u);
    // At least: a sanitizer's runtime may start a thread of its own beside the first one.
    EXPECT_GT(threadsOfThisProcess(), before);
    releaseAll(records);
}
#endif

TEST_F(ReadChannel, DeviceProducingWithoutWaitingTellsItsEndWhenAskedAndStartsAgainAfterARewind) {
    start("on-caller\nrecord audio 10 1 4 fill 1\nrecord audio 10 1 4 fill 2\n");
    std::vector<void*> records;
    std::size_t n = 0;
    input_->read(10, records, n);
    input_->read(10, records, n);
    ASSERT_EQ(n, 10u);
    EXPECT_TRUE(input_->isDeviceDone()) << "the end is known without a read that brings nothing";
    EXPECT_EQ(handler_.doneEvents(), 1);
    channel_->close();
    input_->flush();
    channel_->open(Options().set("StartSample", 0.0).map());
    EXPECT_FALSE(input_->isDeviceDone());
    input_->read(10, records, n);
    ASSERT_EQ(n, 10u);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(bytesOf(records[2])[0], 1);
    releaseAll(records);
}

TEST_F(ReadChannel, HangingDeviceLetsReadsReturnNothingAndCloseStillReturns) {
    start("record audio 10 1 4\nhang\n");
    std::vector<void*> records;
    EXPECT_EQ(readUnits(10, 10, records), 10u);
    for (int i = 0; i < 20; ++i) {
        const auto before = std::chrono::steady_clock::now();
        std::size_t n = 99;
        input_->read(10, records, n);
        EXPECT_EQ(n, 0u);
        // Not a speed target: a read must not block on a silent device.
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    }
    releaseAll(records);
    EXPECT_FALSE(input_->isDeviceDone());
    channel_->close();  // takes the worker back from the hanging produce
    EXPECT_TRUE(handler_.messages().empty());
}

// A read whose record the caller's thread makes hands it over without the
// queue; a close on another thread meanwhile must still be woken when the
// call returns, not sit out the whole stop wait and call it a stall.
TEST_F(ReadChannel, CloseOnAnotherThreadReturnsAsSoonAsTheCallersProduceDoes) {
    start("on-caller\nstall 300\nrecord audio 10 1 4 fill 1\n");
    std::vector<void*> records;
    records.reserve(4);  // as the reader's own list: room for the record handed over
    std::size_t n = 0;
    std::thread reading([&] { input_->read(10, records, n); });
    ASSERT_TRUE(eventually([&] { return !linesStartingWith(log(), "produce ").empty(); }));
    const auto started = std::chrono::steady_clock::now();
    channel_->close();
    const auto took = std::chrono::steady_clock::now() - started;
    reading.join();
    // Not a speed target: the device returns after 300 ms, the stop wait is 1000 ms.
    EXPECT_LT(took, std::chrono::milliseconds(900));
    EXPECT_TRUE(handler_.messages().empty()) << handler_.messages()[0].identifier;
    EXPECT_EQ(linesStartingWith(log(), "close").size(), 1u);
    EXPECT_EQ(n, 10u) << "the record made before the close is still the caller's";
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(bytesOf(records[0])[0], 1);
    releaseAll(records);
}

// A device that ignores the stop request (stuck in a read that never times
// out) made close wait for ever. Close now returns after the bounded wait
// and says so; the channel opens again only once the device has returned.
TEST_F(ReadChannel, StalledDeviceCannotHangCloseAndReopensOnceItReturns) {
    start("record audio 10 1 4 fill 1\nstall 2500\nrecord audio 10 1 4 fill 2\n", 10);
    std::vector<void*> records;
    ASSERT_EQ(readUnits(10, 10, records), 10u);
    releaseAll(records);
    ASSERT_TRUE(eventually([&] { return linesStartingWith(log(), "produce ").size() == 2; }));
    const auto started = std::chrono::steady_clock::now();
    channel_->close();
    // Not a speed target: the device sleeps on for another second and more.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));
    const auto messages = handler_.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].identifier, "pellorcore:DeviceStalled");
    // Still inside its call: it cannot be opened (or closed) under it.
    EXPECT_THROW(channel_->open(Options().set("StartSample", 0.0).map()), pellorcore::Error);
    EXPECT_TRUE(linesStartingWith(log(), "close").empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(1800));
    input_->flush();
    channel_->open(Options().set("StartSample", 0.0).map());
    EXPECT_EQ(linesStartingWith(log(), "close").size(), 1u);
    ASSERT_EQ(readUnits(10, 10, records), 10u);
    EXPECT_EQ(bytesOf(records[0])[0], 1);
    releaseAll(records);
}

// A restart of a device stalled in its call ends as close does: within the
// bounded wait, closed, with the stall reported and no open under the call.
TEST_F(ReadChannel, RestartOfAStalledDeviceLeavesTheChannelClosed) {
    start("record audio 10 1 4 fill 1\nstall 1800\nrecord audio 10 1 4 fill 2\n", 10);
    std::vector<void*> records;
    ASSERT_EQ(readUnits(10, 10, records), 10u);
    releaseAll(records);
    ASSERT_TRUE(eventually([&] { return linesStartingWith(log(), "produce ").size() == 2; }));
    channel_->restart(Options().set("StartSample", 3.0).map());
    const auto messages = handler_.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].identifier, "pellorcore:DeviceStalled");
    EXPECT_EQ(handler_.states(), (std::vector<std::string>{"open", "closed"}));
    EXPECT_EQ(linesStartingWith(log(), "open ").size(), 1u);
    EXPECT_TRUE(linesStartingWith(log(), "close").empty()) << "closed under its call";
    // Outlive the stall: the worker's late return runs under the sanitizers here.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
}

// Torn down with its device stalled, the channel leaves the worker to it and
// returns; the worker wakes later and ends without touching what has gone.
TEST_F(ReadChannel, StalledDeviceCannotHangDestruction) {
    start("record audio 10 1 4\nstall 3000\nrecord audio 10 1 4\n", 10);
    std::vector<void*> records;
    ASSERT_EQ(readUnits(10, 10, records), 10u);
    releaseAll(records);
    ASSERT_TRUE(eventually([&] { return linesStartingWith(log(), "produce ").size() == 2; }));
    const auto started = std::chrono::steady_clock::now();
    channel_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
    // Outlive the stall: the worker's late return runs under the sanitizers here.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
}

TEST_F(ReadChannel, RewindByCloseFlushOpenDeliversFromTheStartAgain) {
    start("record audio 10 1 4 fill 1\nrecord audio 10 1 4 fill 2\nrecord audio 10 1 4 fill 3\n", 10);
    std::vector<void*> records;
    std::size_t n = 0;
    ASSERT_TRUE(eventually([&] {
        input_->read(10, records, n);
        return n != 0;
    }));
    channel_->close();
    input_->flush();
    EXPECT_EQ(input_->getDataAvailable(), 0u);
    channel_->open(Options().set("StartSample", 0.0).map());
    EXPECT_EQ(readUnits(100, 30, records), 30u);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(bytesOf(records[0])[0], 1);
    EXPECT_EQ(bytesOf(records[1])[0], 1);
    EXPECT_EQ(bytesOf(records[3])[0], 3);
    releaseAll(records);
    EXPECT_EQ(linesStartingWith(log(), "init ").size(), 1u);
    EXPECT_EQ(linesStartingWith(log(), "open ").size(), 2u);
}

TEST_F(ReadChannel, ReopenedChannelMakesOneRecordThenWaitsToBeAsked) {
    start("repeat 4 record audio 10 1 4 fill 7\n", 100);
    // The first open fills the stream ahead of the reads.
    ASSERT_TRUE(eventually([&] { return input_->isDeviceDone(); }));
    channel_->close();
    input_->flush();
    const std::size_t before = linesStartingWith(log(), "produce ").size();
    channel_->open(Options().set("StartSample", 0.0).map());
    ASSERT_TRUE(eventually([&] { return input_->getDataAvailable() != 0; }));
    std::vector<void*> records;
    std::size_t n = 0;
    input_->read(100, records, n);
    EXPECT_EQ(n, 10u);
    // Taking that record asks for nothing: the worker stays idle.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(linesStartingWith(log(), "produce ").size(), before + 1);
    EXPECT_EQ(input_->getDataAvailable(), 0u);
    // The next read asks, and the rest follows as before.
    EXPECT_EQ(readUnits(100, 30, records), 30u);
    EXPECT_TRUE(eventually([&] { return input_->isDeviceDone(); }));
    releaseAll(records);
}

// A device that may produce on either thread: a caller reading in a loop
// makes the records itself (its end and failure come on the caller's
// thread), and a caller that stays away has the worker read ahead for it.
TEST_F(ReadChannel, EitherThreadDeviceDecodesOnAReaderThatKeepsAsking) {
    // The worker starts when the caller has asked nothing for a moment; a
    // test thread descheduled that long on a loaded machine may see one
    // try's records made there, so one try of three must show it.
    bool onCaller = false;
    for (int attempt = 0; attempt < 3 && !onCaller; ++attempt) {
        start("either-thread\nrepeat 200 record audio 10 1 4\nerror vmm:audiodevice:FileCorrupt broken\n");
        std::vector<void*> records;
        std::size_t n = 0, total = 0;
        do {
            n = 0;
            input_->read(10, records, n);
            total += n;
        } while (n != 0 || handler_.messages().size() < static_cast<std::size_t>(attempt) + 1);
        releaseAll(records);
        EXPECT_EQ(total, 2000u) << "every record before the failure";
        const auto messages = handler_.messages();
        ASSERT_EQ(messages.size(), static_cast<std::size_t>(attempt) + 1);
        onCaller = messages.back().thread == std::this_thread::get_id();
        channel_->close();
    }
    EXPECT_TRUE(onCaller) << "the worker made the records of a caller that kept asking";
}

TEST_F(ReadChannel, EitherThreadDeviceReadsAheadWhileTheCallerIsAway) {
    start("either-thread\nrepeat 3 record audio 10 1 4\nerror vmm:audiodevice:FileCorrupt broken\n");
    std::vector<void*> records;
    std::size_t n = 0;
    input_->read(10, records, n);
    ASSERT_EQ(n, 10u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // busy with the block
    ASSERT_TRUE(eventually([&] { return handler_.messages().size() == 1; }));
    EXPECT_NE(handler_.messages()[0].thread, std::this_thread::get_id());
    EXPECT_EQ(input_->getDataAvailable(), 20u) << "the rest was read ahead";
    input_->read(100, records, n);
    EXPECT_EQ(n, 20u);
    releaseAll(records);
    channel_->close();
}

// The caller waits for the first record after a re-open (a seek) anyway: it
// is made on the caller's thread, inside the call that needs it, and the
// worker reads ahead again from the next ask.
TEST_F(ReadChannel, ReopenedChannelMakesItsFirstRecordOnTheCallersThread) {
    start("error vmm:audiodevice:FileCorrupt broken\n");
    ASSERT_TRUE(eventually([&] { return handler_.messages().size() == 1; }));
    EXPECT_NE(handler_.messages()[0].thread, std::this_thread::get_id()) << "the first open reads ahead";
    channel_->close();
    input_->flush();
    channel_->open(Options().set("StartSample", 0.0).map());
    EXPECT_EQ(input_->getDataAvailable(), 0u);
    const auto messages = handler_.messages();
    ASSERT_EQ(messages.size(), 2u) << "failed within the call that asked";
    EXPECT_EQ(messages[1].thread, std::this_thread::get_id());
    EXPECT_FALSE(input_->isDeviceDone());
}

TEST_F(ReadChannel, ReopenedChannelHandsTheRecordsAfterItsFirstBackToTheWorker) {
    start("record audio 10 1 4 fill 1\nerror vmm:audiodevice:FileCorrupt broken\n");
    ASSERT_TRUE(eventually([&] { return handler_.messages().size() == 1; }));
    channel_->close();
    input_->flush();
    channel_->open(Options().set("StartSample", 0.0).map());
    EXPECT_EQ(input_->getDataAvailable(), 10u) << "made when asked, not waited for";
    std::vector<void*> records;
    std::size_t n = 0;
    input_->read(100, records, n);
    ASSERT_EQ(n, 10u);
    EXPECT_EQ(bytesOf(records[0])[0], 1);
    releaseAll(records);
    // The next ask goes to the worker, whose produce fails.
    ASSERT_TRUE(eventually([&] {
        input_->read(100, records, n);
        return handler_.messages().size() == 2;
    }));
    EXPECT_TRUE(records.empty());
    const auto messages = handler_.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[1].thread, std::this_thread::get_id());
}

// A restart (a seek) starts the device again in place, whichever thread
// produces: what the old pass queued or had in hand never comes out after
// it, the device is closed and opened with the new options, and the channel
// posts no state event, since it never closed.
class ReadChannelRestart : public ReadChannel, public ::testing::WithParamInterface<const char*> {};

TEST_P(ReadChannelRestart, DropsTheOldPassAndStartsTheDeviceAgainWithoutLeavingOpen) {
    // Many records behind the first, so that a worker is still reading
    // ahead when the restart comes.
    start(std::string(GetParam()) + "\nrecord audio 10 1 4 fill 1\nrepeat 40 record audio 10 1 4 fill 2\n", 100);
    std::vector<void*> records;
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        std::size_t n = 0;
        input_->read(15, records, n);
        ASSERT_TRUE(eventually([&] {
            if (n == 0) input_->read(15, records, n);
            return n != 0;
        }));
        releaseAll(records);
        channel_->restart(Options().set("StartSample", 5.0 + pass).map());
        EXPECT_EQ(readUnits(10, 10, records), 10u);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(bytesOf(records[0])[0], 1) << "a record of the old pass came after the restart";
        releaseAll(records);
    }
    EXPECT_EQ(readUnits(1000, 400, records), 400u);
    for (void* record : records) EXPECT_EQ(bytesOf(record)[0], 2);
    releaseAll(records);
    EXPECT_TRUE(eventually([&] { return input_->isDeviceDone(); }));
    EXPECT_EQ(handler_.states(), std::vector<std::string>{"open"});
    EXPECT_TRUE(handler_.messages().empty());
    EXPECT_EQ(linesStartingWith(log(), "close").size(), 3u);
    EXPECT_EQ(linesStartingWith(log(), "option StartSample"),
              (std::vector<std::string>{"option StartSample double 0", "option StartSample double 5",
                                        "option StartSample double 6", "option StartSample double 7"}));
}

INSTANTIATE_TEST_SUITE_P(Threads, ReadChannelRestart, ::testing::Values("", "on-caller", "either-thread"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             const std::string mode = info.param;
                             return mode.empty() ? std::string("Worker")
                                                 : mode == "on-caller" ? std::string("Caller") : std::string("Either");
                         });

// The worker of an either-thread device is not woken by a restart; it must
// still take the new pass up once the caller stays away after its first
// record, and read ahead from the new position only.
TEST_F(ReadChannel, EitherThreadDeviceReadsAheadAfterARestartWhileTheCallerIsAway) {
    start("either-thread\nrecord audio 10 1 4 fill 1\nrepeat 3 record audio 10 1 4 fill 2\n"
          "error vmm:audiodevice:FileCorrupt broken\n");
    std::vector<void*> records;
    std::size_t n = 0;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        input_->read(10, records, n);
        ASSERT_EQ(n, 10u);
        // The worker watches for the caller while the restart comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        channel_->restart(Options().set("StartSample", 0.0).map());
        input_->read(10, records, n);
        ASSERT_EQ(n, 10u);
        EXPECT_EQ(bytesOf(records.back())[0], 1);
    }
    releaseAll(records);
    // Busy with the block: the worker reads the rest ahead and fails behind
    // it. (A test thread descheduled between two calls may have let an
    // earlier pass read ahead and fail too: that pass's message is not this one.)
    const std::size_t earlier = handler_.messages().size();
    ASSERT_TRUE(handler_.waitForMessages(earlier + 1));
    EXPECT_NE(handler_.messages().back().thread, std::this_thread::get_id());
    EXPECT_EQ(input_->getDataAvailable(), 30u);
    input_->read(100, records, n);
    EXPECT_EQ(n, 30u);
    for (void* record : records) EXPECT_EQ(bytesOf(record)[0], 2);
    releaseAll(records);
}

// Closed, the channel goes the whole way round: an open and its state event.
// A device whose close fails at the restart leaves the channel closed, as a
// failed close would, with its message and the "closed" state.
TEST_F(ReadChannel, RestartOfAClosedChannelOpensItAndAFailedCloseLeavesItClosed) {
    start("record audio 10 1 4 fill 1\nerror vmm:audiodevice:Broken at-close\n");
    std::vector<void*> records;
    ASSERT_EQ(readUnits(10, 10, records), 10u);
    releaseAll(records);
    channel_->close();
    ASSERT_EQ(handler_.messages().size(), 1u);
    channel_->restart(Options().set("StartSample", 0.0).map());
    EXPECT_EQ(handler_.states(), (std::vector<std::string>{"open", "closed", "open"}));
    ASSERT_EQ(readUnits(10, 10, records), 10u);
    EXPECT_EQ(bytesOf(records[0])[0], 1);
    releaseAll(records);

    channel_->restart(Options().set("StartSample", 0.0).map());
    const auto messages = handler_.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].identifier, "vmm:audiodevice:Broken");
    EXPECT_EQ(handler_.states(), (std::vector<std::string>{"open", "closed", "open", "closed"}));
    std::size_t n = 0;
    input_->read(10, records, n);
    EXPECT_EQ(n, 0u) << "a channel left closed delivered records";
    EXPECT_EQ(linesStartingWith(log(), "open ").size(), 2u) << "opened after its close failed";
}

TEST_F(ReadChannel, QueuedRecordsStayAcrossCloseUntilFlush) {
    start("repeat 3 record audio 10 1 4\n", 100);
    ASSERT_TRUE(eventually([&] { return input_->isDeviceDone(); }));
    channel_->close();
    std::vector<void*> records;
    std::size_t n = 0;
    input_->read(100, records, n);
    EXPECT_EQ(n, 30u);
    releaseAll(records);
}

TEST_F(ReadChannel, InitResultsAreNewAnysForTheCaller) {
    scriptPath_ = dir_.write("input.wav",
                             "result SampleRate double 44100\nresult DataType string int16\n"
                             "result NumberOfFramesExact bool false\nresult Missing null\n");
    pellorcore::Channel channel(testPlugin("test_device"), converter_, handler_, 0, 0);
    pellorcore::OptionMap results;
    channel.init(Options().set("Filename", u16(scriptPath_)).map(), results);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(boost::any_cast<double>(*static_cast<boost::any*>(results["SampleRate"])), 44100.0);
    EXPECT_EQ(boost::any_cast<std::u16string>(*static_cast<boost::any*>(results["DataType"])), u"int16");
    EXPECT_FALSE(boost::any_cast<bool>(*static_cast<boost::any*>(results["NumberOfFramesExact"])));
    EXPECT_EQ(results["Missing"], nullptr);
    deleteResults(results);
    EXPECT_TRUE(handler_.messages().empty());
}

struct StepErrorCase {
    const char* name;
    const char* where;
};

void PrintTo(const StepErrorCase& c, std::ostream* os) { *os << c.name; }

class ReadChannelStepError : public ReadChannel, public ::testing::WithParamInterface<StepErrorCase> {};

TEST_P(ReadChannelStepError, IsOneMessageOnTheCallersThreadBeforeTheCallReturns) {
    const std::string where = GetParam().where;
    scriptPath_ = dir_.write("input.wav", "error vmm:audiodevice:FileCorrupt " + where + "\nrecord audio 5 1 4\n");
    pellorcore::Channel channel(testPlugin("test_device"), converter_, handler_, 0, 0);
    pellorcore::OptionMap results;
    const auto expectMessages = [&](std::size_t n) {
        const auto messages = handler_.messages();
        ASSERT_EQ(messages.size(), n);
        EXPECT_EQ(messages.back().identifier, "vmm:audiodevice:FileCorrupt");
        EXPECT_EQ(messages.back().thread, std::this_thread::get_id());
    };
    channel.init(Options().set("Filename", u16(scriptPath_)).map(), results);
    if (where == "at-init") return expectMessages(1);
    channel.open({});
    if (where == "at-open") {
        expectMessages(1);
        // A failed open leaves the channel closed but usable: nothing arrives, nothing blocks.
        std::vector<void*> records;
        std::size_t n = 0;
        channel.getInputStream()->read(5, records, n);
        EXPECT_EQ(n, 0u);
        channel.close();
        channel.term();
        return;
    }
    EXPECT_TRUE(handler_.messages().empty());
    channel.close();
    expectMessages(1);
}

const StepErrorCase stepErrorCases[] = {{"Init", "at-init"}, {"Open", "at-open"}, {"Close", "at-close"}};
INSTANTIATE_TEST_SUITE_P(Steps, ReadChannelStepError, ::testing::ValuesIn(stepErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReadChannel, MissingScriptIsAMessageNotAThrow) {
    pellorcore::Channel channel(testPlugin("test_device"), converter_, handler_, 0, 0);
    pellorcore::OptionMap results;
    EXPECT_NO_THROW(channel.init(Options().set("Filename", u16(dir_.file("absent.wav"))).map(), results));
    const auto messages = handler_.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].identifier, "test:device:ScriptNotFound");
}

TEST_F(ReadChannel, PropertyAndCustomEventsReachTheHandler) {
    start("property Duration 2.5\ncustom Progress half way\nrecord audio 1 1 4\n");
    std::vector<void*> records;
    EXPECT_EQ(readUnits(1, 1, records), 1u);
    releaseAll(records);
    EXPECT_EQ(handler_.properties(), std::vector<std::string>{"Duration=2.5"});
    EXPECT_EQ(handler_.customs(), std::vector<std::string>{"Progress=half way"});
}

TEST_F(ReadChannel, MalformedRecordsPassThroughOneUnitEach) {
    start("record entries block:8 size:2\nrecord entries\nrecord entries nullblock size:1 size:1 audiotype:42\n");
    std::vector<void*> records;
    EXPECT_EQ(readUnits(5, 3, records), 3u);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(static_cast<Record*>(records[0])->size(), 2u);
    EXPECT_TRUE(static_cast<Record*>(records[1])->empty());
    releaseAll(records);
}

TEST(ChannelLifecycle, DestroyWithoutInitOrOpenIsQuiet) {
    pellorcore::Converter converter(testPlugin("test_converter"));
    RecordingHandler handler;
    { pellorcore::Channel reading(testPlugin("test_device"), converter, handler, 0, 0); }
    { pellorcore::Channel writing(testPlugin("test_device"), converter, handler, 0, 10); }
    {
        pellorcore::Channel closedTwice(testPlugin("test_device"), converter, handler, 0, 0);
        closedTwice.close();
        closedTwice.close();
        closedTwice.term();
    }
    EXPECT_TRUE(handler.messages().empty());
    EXPECT_EQ(handler.doneEvents(), 0);
}

TEST(ChannelLifecycle, CallsAfterTermAreFrameworkErrors) {
    ScratchDir dir;
    const std::string script = dir.write("in.wav", "record audio 1 1 4\n");
    pellorcore::Converter converter(testPlugin("test_converter"));
    RecordingHandler handler;
    pellorcore::Channel channel(testPlugin("test_device"), converter, handler, 0, 0);
    pellorcore::OptionMap results;
    channel.init(Options().set("Filename", u16(script)).map(), results);
    channel.open({});
    channel.term();
    channel.term();  // once is the rule; twice must still be harmless
    EXPECT_THROW(channel.init({}, results), pellorcore::StateError);
    EXPECT_THROW(channel.open({}), pellorcore::StateError);
    EXPECT_THROW(channel.close(), pellorcore::StateError);
    EXPECT_THROW(channel.getInputStream()->addFilter(testPlugin("test_filter"), {}), pellorcore::StateError);
    EXPECT_TRUE(handler.messages().empty());
}

TEST(ChannelLifecycle, DestroyingAnOpenChannelWithQueuedRecordsReleasesThemQuietly) {
    ScratchDir dir;
    const std::string script = dir.write("in.wav", "repeat 10 record audio 1000 2 1\nhang\n");
    pellorcore::Converter converter(testPlugin("test_converter"));
    RecordingHandler handler;
    {
        pellorcore::Channel channel(testPlugin("test_device"), converter, handler, 100000, 0);
        pellorcore::OptionMap results;
        channel.init(Options().set("Filename", u16(script)).map(), results);
        channel.open({});
        ASSERT_TRUE(eventually([&] { return channel.getInputStream()->getDataAvailable() == 10000; }));
    }
    EXPECT_EQ(handler.states(), std::vector<std::string>{"open"});
}

}  // namespace
