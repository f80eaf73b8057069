// A writing channel end to end: records written by the caller pass through
// the filters (or the converter's copy) and the scripted device consumes them
// on the worker thread, logging what it got to <output>.log.
#include <cstring>
#include <memory>

#include "ChannelTestSupport.hpp"

using namespace pctest;

namespace {

/** A caller-owned audio frame record over a caller-owned buffer, as the audio writer makes them. */
struct AudioFrame {
    AudioFrame(std::size_t samples, std::size_t channels, unsigned char fill)
        : bytes(samples * channels * 2, fill), record{bytes.data(), samples, channels, AUDIO_INT16} {}
    // Must stay declared before record: members are initialised in declaration order, and record
    // is built from bytes.data().
    std::vector<unsigned char> bytes;
    Record record;
};

// Fixture shared by the tests. make() has to come first, since init() and write() use channel_ and
// stream_ unchecked. Filters are added between init() and open(), because init starts the stream
// without filters and open passes its options to those present.
class WriteChannel : public ::testing::Test {
protected:
    void SetUp() override { output_ = dir_.file("out.wav"); }

    void script(const std::string& text) { dir_.write("out.wav.script", text); }

    // The limit is in stream units, not bytes: samples for audio, whereas a video frame counts as
    // one. stream_ is borrowed from the channel and is fetched again whenever a channel is made.
    void make(std::size_t limit) {
        channel_ = std::make_unique<pellorcore::Channel>(testPlugin("test_device"), converter_, handler_, 0, limit);
        stream_ = channel_->getOutputStream();
    }

    // The results map is filled by init and its values belong to the caller, so they are deleted
    // here even though these tests do not look at them.
    void init() {
        pellorcore::OptionMap results;
        channel_->init(Options().set("Filename", u16(output_)).map(), results);
        deleteResults(results);
    }

    void initAndOpen(const pellorcore::OptionMap& openOptions = {}) {
        init();
        channel_->open(openOptions);
    }

    // Passes pointers to the records, which stay owned by the frames. The return value counts
    // accepted samples rather than records.
    std::size_t write(std::vector<AudioFrame*> frames) {
        std::vector<void*> data;
        for (AudioFrame* f : frames) data.push_back(&f->record);
        return stream_->write(data);
    }

    // Polls until the count reaches zero, which also means that consume has returned for the last
    // record. Gives false if that does not happen in time, so callers assert it.
    bool drained() {
        return eventually([&] { return stream_->getDataAvailable() == 0; });
    }

    // Reads the device's log. A line appears when the device gets a record, before a scripted
    // pause ends, so it can show that a record is in hand.
    std::vector<std::string> consumed() const { return linesStartingWith(output_ + ".log", "record "); }

    ScratchDir dir_;
    std::string output_;
    pellorcore::Converter converter_{testPlugin("test_converter")};
    RecordingHandler handler_;
    // Declared after converter_ and handler_, which it is constructed with, so it is destroyed
    // before them and they still exist while it shuts down.
    std::unique_ptr<pellorcore::Channel> channel_;
    pellorcore::OutputStream* stream_ = nullptr;
};

TEST_F(WriteChannel, CopiesBorrowedRecordsSoTheCallerMayFreeThemAtOnce) {
    make(1000);
    initAndOpen();
    {
        AudioFrame a(100, 2, 0x11), b(50, 2, 0x22);
        EXPECT_EQ(write({&a, &b}), 150u);
        // The writer frees (here: scribbles over) its buffers as soon as write returns.
        std::memset(a.bytes.data(), 0xee, a.bytes.size());
        std::memset(b.bytes.data(), 0xee, b.bytes.size());
    }
    // Close drops whatever is still queued, so both records must be through before it is called.
    ASSERT_TRUE(drained());
    channel_->close();
    const std::string data = slurp(output_);
    // 100 samples * 2 channels * 2 bytes give 400 bytes, and 50 samples give 200. A 0xee byte here
    // would mean that the device had read the caller's buffer after write returned.
    EXPECT_EQ(data, std::string(400, '\x11') + std::string(200, '\x22'));
    EXPECT_EQ(consumed(), (std::vector<std::string>{"record 1 100 4", "record 2 50 4"}));
    EXPECT_TRUE(handler_.messages().empty());
    EXPECT_EQ(handler_.doneEvents(), 1);  // the writing device finalised its file at close
}

TEST_F(WriteChannel, AcceptsWholeRecordsOnlyWhileTheyFitTheLimit) {
    script("pause 300\n");  // the first record stays in hand while we write
    make(250);
    initAndOpen();
    AudioFrame a(100, 1, 1), b(100, 1, 2), c(100, 1, 3);
    // a and b bring the count to 200; c would make it 300, over the limit of 250, so it is left
    // out whole instead of being split.
    EXPECT_EQ(write({&a, &b, &c}), 200u);
    EXPECT_EQ(write({&c}), 0u);  // full: refused whole
    EXPECT_EQ(stream_->getSpaceAvailable(), 50u);
    ASSERT_TRUE(drained());
    EXPECT_EQ(stream_->getSpaceAvailable(), 250u);
    AudioFrame big(1000, 1, 4);
    // Without this exception a record larger than the limit could not be written at all.
    EXPECT_EQ(write({&big}), 1000u);  // larger than the limit, but the stream is empty
    // The space stops at zero: 250 - 1000 must not wrap round in the unsigned result.
    EXPECT_EQ(stream_->getSpaceAvailable(), 0u);
    ASSERT_TRUE(drained());
}

TEST_F(WriteChannel, DataAvailableCountsTheRecordInHandUntilConsumeReturns) {
    script("pause 200\n");
    make(1000);
    initAndOpen();
    AudioFrame a(100, 1, 1);
    EXPECT_EQ(write({&a}), 100u);
    // The worker takes it at once; consume sleeps: still held.
    ASSERT_TRUE(eventually([&] { return linesStartingWith(output_ + ".log", "record ").size() == 1; }));
    // The log line proves that the record has left the queue, yet its 100 samples still count.
    // This is what lets drained() stand for "consumed" and not just "taken".
    EXPECT_EQ(stream_->getDataAvailable(), 100u);
    ASSERT_TRUE(drained());
}

TEST_F(WriteChannel, ASmallRecordUnderTheHighWaterMarkGoesOutWithoutADrain) {
    make(100000);
    initAndOpen();
    AudioFrame a(10, 1, 1);
    EXPECT_EQ(write({&a}), 10u);
    // Nobody asks getDataAvailable: the worker still takes it after a short time.
    ASSERT_TRUE(eventually([&] { return consumed().size() == 1; }));
    // Called only after the log shows the record. Asking for the count earlier would leave it open
    // whether the worker had moved by itself.
    ASSERT_TRUE(drained());
}

TEST_F(WriteChannel, FiltersRunInOrderAndSeeTheOpenOptions) {
    make(1000);
    init();
    const std::string filterLog = dir_.file("filter.log");
    stream_->addFilter(testPlugin("test_filter"),
                       Options().set("Tag", std::string("A")).set("Transform", std::string("mul 2"))
                           .set("LogFile", filterLog).map());
    // Uses UTF-16 values where the first filter got narrow strings; the log below shows that both
    // types reach a filter unconverted.
    stream_->addFilter(testPlugin("test_filter"),
                       Options().set("Tag", u16("B")).set("Transform", u16("add 1"))
                           .set("LogFile", filterLog).map());
    channel_->open(Options().set("FilterOutputDataType", u16("int16")).set("SampleRate", 48000.0)
                       .setNull("FileDataType").map());
    AudioFrame a(3, 1, 5);
    EXPECT_EQ(write({&a}), 3u);
    ASSERT_TRUE(drained());
    channel_->close();
    // The transforms work on single bytes: all 6 bytes become 11. The reverse order would give 12.
    EXPECT_EQ(slurp(output_), std::string(6, '\x0b'));  // (5 * 2) + 1, not (5 + 1) * 2
    // Configure lines come from addFilter, so they precede both opens, and both filters are open
    // before the first record is processed. Options are logged in name order, not in the order
    // they were set, and a null option is passed on instead of being left out.
    const std::vector<std::string> expected = {
        "configure A 3",
        "option LogFile string " + filterLog,
        "option Tag string A",
        "option Transform string mul 2",
        "configure B 3",
        "option LogFile string " + filterLog,
        "option Tag u16string B",
        "option Transform u16string add 1",
        "open A 3",
        "option FileDataType null",
        "option FilterOutputDataType u16string int16",
        "option SampleRate double 48000",
        "open B 3",
        "option FileDataType null",
        "option FilterOutputDataType u16string int16",
        "option SampleRate double 48000",
        "process A 1 3",
        "process B 1 3",
    };
    EXPECT_EQ(linesOf(filterLog), expected);
    EXPECT_TRUE(handler_.messages().empty());
}

// A host adds its filter after every init (a writer opened again): the
// filter of the last init must not run a second time.
TEST_F(WriteChannel, EachInitStartsWithNoFiltersAndAnEmptyStream) {
    make(1000);
    const std::string filterLog = dir_.file("filter.log");
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        init();
        stream_->addFilter(testPlugin("test_filter"), Options()
                                                          .set("Tag", std::string("T" + std::to_string(pass)))
                                                          .set("Transform", std::string("add 1"))
                                                          .set("LogFile", filterLog)
                                                          .map());
        channel_->open({});
        AudioFrame a(4, 1, 7);
        // With filters left over from earlier passes, the third pass would add 1 three times and
        // write 10 instead of 8.
        EXPECT_EQ(write({&a}), 4u);
        ASSERT_TRUE(drained());
        channel_->close();
        // Once through one filter: 7 + 1, never 7 + 2 or more.
        EXPECT_EQ(slurp(output_), std::string(8, '\x08'));
    }
    // The filter log spans the three passes, so one filter per pass gives 3 lines; filters piling
    // up would give 1 + 2 + 3 = 6.
    EXPECT_EQ(linesStartingWith(filterLog, "process ").size(), 3u);
    EXPECT_EQ(linesStartingWith(filterLog, "process T2 ").size(), 1u);
    EXPECT_TRUE(handler_.messages().empty());
}

TEST_F(WriteChannel, FilterFailureMidWriteIsOneMessageAndStopsAtThatRecord) {
    make(1000);
    init();
    stream_->addFilter(testPlugin("test_filter"), Options().set("Fail", std::string("process 2 test:filter:Broken")).map());
    channel_->open({});
    AudioFrame a(10, 1, 1), b(20, 1, 2), c(30, 1, 3);
    // The filter fails on b, so only the 10 samples of a are accepted and c is not tried.
    EXPECT_EQ(write({&a, &b, &c}), 10u);
    const auto messages = handler_.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].identifier, "test:filter:Broken");
    // Filters run inside write, so the message arrives on the calling thread and can be checked
    // without waiting.
    EXPECT_EQ(messages[0].thread, std::this_thread::get_id());
    ASSERT_TRUE(drained());
}

TEST_F(WriteChannel, FilterRejectingItsOptionsMakesAddFilterThrow) {
    make(10);
    try {
        stream_->addFilter(testPlugin("test_filter"), Options().set("Fail", std::string("configure")).map());
        FAIL() << "addFilter did not throw";
    } catch (const pellorcore::LoadError&) {
        // Caught ahead of the general Error, so that a load failure cannot pass for the expected
        // rejection.
        FAIL() << "a rejected option is not a load failure";
    } catch (const pellorcore::Error& e) {
        EXPECT_NE(std::string(e.what()).find("test:filter:FilterFailed"), std::string::npos) << e.what();
    }
    // The stream has no filter now: a write goes through the converter's copy.
    initAndOpen();
    AudioFrame a(4, 1, 7);
    EXPECT_EQ(write({&a}), 4u);
    ASSERT_TRUE(drained());
    EXPECT_TRUE(handler_.messages().empty());
}

TEST_F(WriteChannel, FilterFailingOpenKeepsTheDeviceClosed) {
    make(10);
    init();
    stream_->addFilter(testPlugin("test_filter"), Options().set("Fail", std::string("open")).map());
    channel_->open({});
    // Open does not throw here; the failure goes to the handler before open returns.
    ASSERT_EQ(handler_.messages().size(), 1u);
    // Filters are opened before the device, so a failing one leaves no open line in the device's
    // log.
    EXPECT_TRUE(linesStartingWith(output_ + ".log", "open ").empty());
}

TEST_F(WriteChannel, DeviceFailureOnTheWorkerIsOneMessageAndConsumingStops) {
    script("error vmm:audiodevice:WavSizeLimit at-record 2 too big\n");
    make(1000);
    initAndOpen();
    AudioFrame a(1, 1, 1), b(1, 1, 2), c(1, 1, 3);
    // All three are accepted because write only queues them; the device fails later, on the
    // worker.
    EXPECT_EQ(write({&a, &b, &c}), 3u);
    ASSERT_TRUE(handler_.waitForMessages(1));
    // a is consumed and b, the failed record, is no longer counted, which leaves the one sample of
    // c.
    ASSERT_TRUE(eventually([&] { return stream_->getDataAvailable() == 1; }));  // the third stays
    // Leaves time for a wrong second message or a third consume to show up before the counts are
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto messages = handler_.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].identifier, "vmm:audiodevice:WavSizeLimit");
    EXPECT_EQ(messages[0].text, "too big");
    EXPECT_NE(messages[0].thread, std::this_thread::get_id());
    EXPECT_EQ(consumed().size(), 2u);
    // The worker has stopped consuming, so flush is what empties the queue here.
    stream_->flush();
    EXPECT_EQ(stream_->getDataAvailable(), 0u);
}

TEST_F(WriteChannel, FlushDropsQueuedRecordsButNotTheOneInHand) {
    script("pause 200\n");
    make(1000);
    initAndOpen();
    AudioFrame a(10, 1, 1), b(10, 1, 2), c(10, 1, 3);
    EXPECT_EQ(write({&a, &b, &c}), 30u);
    // Flush must not run before a is in hand, or it would drop a along with b and c.
    ASSERT_TRUE(eventually([&] { return consumed().size() == 1; }));
    stream_->flush();
    // Only the 10 samples of a remain, since flush cannot take back a record the device is working
    // on.
    EXPECT_EQ(stream_->getDataAvailable(), 10u);
    ASSERT_TRUE(drained());
    channel_->close();
    EXPECT_EQ(consumed().size(), 1u);
}

TEST_F(WriteChannel, CloseWaitsForTheRecordInHandAndDropsTheQueue) {
    script("pause 100\n");
    make(1000);
    initAndOpen();
    AudioFrame a(10, 1, 1), b(10, 1, 2);
    EXPECT_EQ(write({&a, &b}), 20u);
    ASSERT_TRUE(eventually([&] { return consumed().size() == 1; }));
    channel_->close();
    EXPECT_EQ(stream_->getDataAvailable(), 0u);
    const auto lines = linesOf(output_ + ".log");
    ASSERT_FALSE(lines.empty());
    // With close as the last line, no record reached the device after it; b was dropped.
    EXPECT_EQ(lines.back(), "close");
    EXPECT_EQ(consumed().size(), 1u);
}

TEST_F(WriteChannel, OpenAfterCloseWritesAgain) {
    make(1000);
    initAndOpen();
    AudioFrame a(2, 1, 1);
    EXPECT_EQ(write({&a}), 2u);
    ASSERT_TRUE(drained());
    channel_->close();
    // Opens again without another init: the log below has one init line but two open lines.
    channel_->open({});
    AudioFrame b(3, 1, 2);
    EXPECT_EQ(write({&b}), 3u);
    ASSERT_TRUE(drained());
    channel_->close();
    channel_->term();
    // 3 samples * 2 bytes make 6; the 4 bytes of the first round are gone.
    EXPECT_EQ(slurp(output_), std::string(6, '\x02'));  // every open starts the file afresh
    EXPECT_EQ(linesStartingWith(output_ + ".log", "init ").size(), 1u);
    EXPECT_EQ(linesStartingWith(output_ + ".log", "open ").size(), 2u);
    // The term call after the second close adds no further state.
    EXPECT_EQ(handler_.states(), (std::vector<std::string>{"open", "closed", "open", "closed"}));
}

TEST_F(WriteChannel, NullRecordIsReportedAndNotAccepted) {
    make(100);
    initAndOpen();
    AudioFrame a(5, 1, 1);
    std::vector<void*> data{&a.record, nullptr, &a.record};
    // Writing stops at the null entry: 10 would mean that it had been skipped and the record after
    // it accepted.
    EXPECT_EQ(stream_->write(data), 5u);
    const auto messages = handler_.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].identifier, "pellorcore:NullRecord");
    ASSERT_TRUE(drained());
}

TEST_F(WriteChannel, InitResultsAndInitOptionsOfTheWritingDevice) {
    script("result ExpectedFrameType string PlanarColumn\n");
    make(10);
    pellorcore::OptionMap results;
    channel_->init(Options().set("OutputFileName", u16(output_)).set("FileFormat", u16("avi")).map(), results);
    ASSERT_EQ(results.count("ExpectedFrameType"), 1u);
    // The map holds untyped pointers to boost::any values. The scripted string arrives as UTF-16,
    // and any_cast throws if the type differs.
    EXPECT_EQ(boost::any_cast<std::u16string>(*static_cast<boost::any*>(results["ExpectedFrameType"])),
              u"PlanarColumn");
    // Must follow the last use of results, because it frees the value read above.
    deleteResults(results);
    const auto lines = linesOf(output_ + ".log");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "init write 2");
    // Options come in name order, so FileFormat precedes OutputFileName although it was set
    // second.
    EXPECT_EQ(lines[1], "option FileFormat u16string avi");
    EXPECT_EQ(lines[2], "option OutputFileName u16string " + output_);
}

struct FrameCase {
    const char* name;
    FourCCType fourcc;
    // Bytes expected in the output from each plane; zero means that the plane is not copied.
    std::size_t planeBytes[3];
};

// Found by GoogleTest through argument-dependent lookup, so a failure shows the case name instead
// of the raw bytes of the struct.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class WriteVideoFrame : public WriteChannel, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(WriteVideoFrame, ConverterCopiesThePlanesTheFourCCGives) {
    const FrameCase& c = GetParam();
    make(10);
    initAndOpen();
    const std::size_t width = 4, height = 3;
    // All three planes get the full 4 * 3 = 12 bytes whatever the format, so copying too much from
    // a smaller plane shows up as extra bytes in the file. The fills 1, 2 and 3 tell the planes
    // apart.
    std::vector<unsigned char> planes[3] = {std::vector<unsigned char>(width * height, 1),
                                           std::vector<unsigned char>(width * height, 2),
                                           std::vector<unsigned char>(width * height, 3)};
    Record frame{std::vector<const unsigned char*>{planes[0].data(), planes[1].data(), planes[2].data()}, width,
                 height, VIDEO_UINT8, c.fourcc};
    std::vector<void*> data{&frame};
    // A frame counts as one unit, not as its 12 pixels, so it fits the limit of 10.
    EXPECT_EQ(stream_->write(data), 1u);
    ASSERT_TRUE(drained());
    channel_->close();
    std::string expected;
    // For Yuv422 this builds 12 ones, 6 twos and 6 threes: the chroma planes have half the width,
    // (4 / 2) * 3 = 6.
    for (int p = 0; p < 3; ++p) expected += std::string(c.planeBytes[p], static_cast<char>(p + 1));
    EXPECT_EQ(slurp(output_), expected);
    EXPECT_TRUE(handler_.messages().empty());
}

const FrameCase frameCases[] = {
    {"ThreePlanes", FOURCC_RAW_3_PLANES, {12, 12, 12}},
    {"OnePlane", FOURCC_RAW_1_PLANE, {12, 0, 0}},
    {"Yuv422", FOURCC_YUV422, {12, 6, 6}},
};
// The case name becomes the test name suffix, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(FourCC, WriteVideoFrame, ::testing::ValuesIn(frameCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WriteChannel, RecordTheConverterCannotCopyIsReported) {
    make(10);
    initAndOpen();
    Record bad{std::string("not a frame")};
    std::vector<void*> data{&bad};
    // The copy is made inside write, so the failure is reported before it returns and nothing is
    // queued.
    EXPECT_EQ(stream_->write(data), 0u);
    const auto messages = handler_.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].identifier, "test:converter:InvalidRecord");
}

}  // namespace
