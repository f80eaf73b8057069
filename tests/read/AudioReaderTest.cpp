// The audio reader's copy of input records into one block, its handling of
// records that break the layout, and its end of stream.
#include <memory>
#include <string>
#include <vector>

#include "ReadTestSupport.hpp"
#include "vennet/Exceptions.hpp"
#include "vennet/Readers.hpp"

namespace vm = vennet::multimedia;
using readtest::CONVERTER;
using readtest::DEVICE;

namespace {

std::vector<unsigned char> ramp(unsigned start, std::size_t bytes) {
    std::vector<unsigned char> out(bytes);
    for (std::size_t k = 0; k < bytes; ++k) out[k] = static_cast<unsigned char>((start + k) % 256);
    return out;
}

std::vector<unsigned char> operator+(std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class AudioReading : public readtest::ScriptFolder {
protected:
    /** A reader opened on `text`, once the device has produced `records` records and its end. */
    std::unique_ptr<vm::fmmfb2audioreader> openOnProduced(const std::string& text, std::size_t records) {
        auto reader = std::make_unique<vm::fmmfb2audioreader>(script("a.wav", text), DEVICE, CONVERTER, 0);
        reader->open();
        waitForProduceCalls("a.wav", records + 1);
        return reader;
    }

    /** One readAudio; the block, whose size the caller states, becomes a vector. */
    std::vector<unsigned char> read(vm::fmmfb2audioreader& reader, std::size_t request, std::size_t& count,
                                    std::size_t blockBytes) {
        unsigned char* block = nullptr;
        count = reader.readAudio(&block, request);
        std::unique_ptr<unsigned char[]> owned(block);
        if (count == 0) {
            EXPECT_EQ(block, nullptr);
            return {};
        }
        EXPECT_NE(block, nullptr);
        return std::vector<unsigned char>(block, block + blockBytes);
    }
};

TEST_F(AudioReading, RecordsOfOneReadAreLaidEndToEndInDeliveryOrder) {
    auto reader = openOnProduced("record audio 3 2 4 ramp 0\nrecord audio 2 2 4 ramp 100\nend\n", 2);
    std::size_t count = 0;
    const auto block = read(*reader, 5, count, 20);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(block, ramp(0, 12) + ramp(100, 8));
    EXPECT_EQ(read(*reader, 5, count, 0), std::vector<unsigned char>());
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(reader->isEndOfStream());
}

// The request is the stream's amount: a long record arrives in pieces of at
// most the request, the last one shorter.
TEST_F(AudioReading, RequestBoundsEachReadAndTheRestComesAfter) {
    auto reader = openOnProduced("record audio 10 1 4 ramp 0\nend\n", 1);
    std::size_t count = 0;
    EXPECT_EQ(read(*reader, 4, count, 8), ramp(0, 8));
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(read(*reader, 4, count, 8), ramp(8, 8));
    EXPECT_EQ(count, 4u);
    EXPECT_FALSE(reader->isEndOfStream());
    EXPECT_EQ(read(*reader, 4, count, 4), ramp(16, 4));
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(reader->isEndOfStream());
    read(*reader, 4, count, 0);
    EXPECT_EQ(count, 0u);
}

TEST_F(AudioReading, DeviceFinishingDuringTheWaitEndsTheStream) {
    vm::fmmfb2audioreader reader(script("a.wav", "record audio 2 1 4\npause 300\nend\n"), DEVICE, CONVERTER, 0);
    reader.open();
    std::size_t count = 0;
    read(reader, 10, count, 4);
    EXPECT_EQ(count, 2u);
    // Nothing waits, but the device is not done: not the end yet.
    EXPECT_FALSE(reader.isEndOfStream());
    read(reader, 10, count, 0);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(reader.isEndOfStream());
}

// A failed close still closes: what is left is not read, not even as the end.
TEST_F(AudioReading, AfterAFailedCloseReadsAreNotOpen) {
    auto reader = openOnProduced("record audio 2 1 4\nend\nerror vmm:audiodevice:ReadFailed at-close\n", 1);
    std::size_t count = 0;
    read(*reader, 10, count, 4);
    ASSERT_EQ(count, 2u);
    EXPECT_THROW(reader->close(), vm::AudioWriteException);
    for (int call = 0; call < 2; ++call) {
        try {
            if (call == 0) reader->isEndOfStream();
            else read(*reader, 10, count, 0);
            ADD_FAILURE() << "no exception";
        } catch (const vm::Exception& e) {
            EXPECT_STREQ(e.name(), "NotOpen");
        }
    }
}

// A seek whose device fails to close ends as a failed close does: the
// error, then NotOpen, with tell() where the reads left it.
TEST_F(AudioReading, ASeekWhoseDeviceFailsToCloseLeavesTheReaderClosed) {
    auto reader = openOnProduced("record audio 2 1 4\nend\nerror vmm:audiodevice:ReadFailed at-close\n", 1);
    std::size_t count = 0;
    read(*reader, 10, count, 4);
    ASSERT_EQ(count, 2u);
    EXPECT_THROW(reader->seek(0), vm::AudioWriteException);
    EXPECT_EQ(reader->tell(), 2u);
    try {
        read(*reader, 10, count, 0);
        ADD_FAILURE() << "no exception";
    } catch (const vm::Exception& e) {
        EXPECT_STREQ(e.name(), "NotOpen");
    }
}

// A seek after the device failed during the pass starts a new pass, which
// delivers its records and reports its own error as the first pass did:
// Unexpected for the read that meets it, the medium's exception after.
TEST_F(AudioReading, ASeekAfterTheDeviceFailedStartsACleanPass) {
    auto reader = openOnProduced("record audio 2 1 4\nerror vmm:audiodevice:FileCorrupt broken\n", 1);
    std::size_t count = 0;
    read(*reader, 10, count, 4);
    ASSERT_EQ(count, 2u);
    EXPECT_THROW(read(*reader, 10, count, 0), vm::UnexpectedException);
    EXPECT_THROW(read(*reader, 10, count, 0), vm::AudioWriteException);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_NO_THROW(reader->seek(pass));
        EXPECT_EQ(reader->tell(), std::uint64_t(pass));
        read(*reader, 10, count, 4);
        EXPECT_EQ(count, 2u);
        EXPECT_THROW(read(*reader, 10, count, 0), vm::UnexpectedException);
        EXPECT_THROW(read(*reader, 10, count, 0), vm::AudioWriteException);
    }
}

TEST_F(AudioReading, ZeroSamplesReadsNothingAndTakesNothing) {
    auto reader = openOnProduced("record audio 3 1 6 ramp 5\nend\n", 1);
    unsigned char* block = reinterpret_cast<unsigned char*>(reader.get());
    EXPECT_EQ(reader->readAudio(&block, 0), 0u);
    EXPECT_EQ(block, nullptr);
    EXPECT_FALSE(reader->isEndOfStream());
    std::size_t count = 0;
    EXPECT_EQ(read(*reader, 10, count, 12), ramp(5, 12));
    EXPECT_EQ(count, 3u);
}

// What the first pass left queued must not come before the second pass.
TEST_F(AudioReading, OpenAgainStartsFromTheBeginningWithNothingLeftOver) {
    auto reader = openOnProduced("record audio 3 1 6 ramp 5\nrecord audio 2 1 6 ramp 80\nend\n", 2);
    std::size_t count = 0;
    EXPECT_EQ(read(*reader, 3, count, 12), ramp(5, 12));
    reader->close();
    reader->open();
    // Opened again, the channel makes one record before it is asked for the
    // next: the reads together hold the file from its start, and nothing more.
    std::vector<unsigned char> all;
    std::size_t total = 0;
    for (int reads = 0; reads < 3; ++reads) {
        unsigned char* block = nullptr;
        const std::size_t got = reader->readAudio(&block, 10);
        std::unique_ptr<unsigned char[]> owned(block);
        if (got == 0) break;
        all.insert(all.end(), block, block + 4 * got);
        total += got;
    }
    EXPECT_EQ(total, 5u);
    EXPECT_EQ(all, ramp(5, 12) + ramp(80, 8));
    read(*reader, 10, count, 0);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(reader->isEndOfStream());
}

TEST_F(AudioReading, RewindDeliversTheSamplesAgainFromTheStart) {
    auto reader = openOnProduced("record audio 3 1 6 ramp 5\nend\n", 1);
    std::size_t count = 0;
    EXPECT_EQ(read(*reader, 3, count, 12), ramp(5, 12));
    reader->resetStreamPosition();
    EXPECT_EQ(read(*reader, 3, count, 12), ramp(5, 12));
    EXPECT_EQ(count, 3u);
}

struct BlockCase {
    const char* name;
    const char* script;  // records, produced before the read
    std::size_t records;
    std::size_t request;
    std::size_t count;                  // expected result
    std::vector<unsigned char> bytes;   // expected block
};

std::vector<BlockCase> blockCases() {
    return {
        {"Int24PackedThreeBytes", "record audio 2 2 9 ramp 0", 1, 8, 2, ramp(0, 12)},
        {"UnspecifiedOneByte", "record audio 3 2 8 ramp 0", 1, 8, 3, ramp(0, 6)},
        {"DoubleEightBytes", "record audio 1 2 0 ramp 0", 1, 8, 1, ramp(0, 16)},
        // Entry 3 is an int, not an AudioDataType: copied as one-byte samples.
        {"IllTypedSampleTypeCopiesOneByteSamples", "record entries block:6:ramp:0 size:3 size:2 int:4", 1, 8, 3,
         ramp(0, 6)},
        // Channels unreadable: the block is sized with 0 channels and gets nothing.
        {"IllTypedChannelsCopyNothing", "record entries block:8:ramp:0 size:4 int:2 audiotype:4", 1, 8, 4, {}},
        // Three entries: the stream counts it as one unit, so the block holds
        // one one-byte sample and the record's second sample is cut.
        {"MissingSampleTypeEntryIsCutToTheCount", "record entries block:4:ramp:0 size:2 size:1", 1, 8, 1,
         ramp(0, 1)},
        // A null block contributes nothing; the part left unfilled is zeroed.
        {"NullBlockContributesNothing",
         "record entries nullblock size:2 size:1 audiotype:4\nrecord audio 2 1 4 ramp 10", 2, 4, 4,
         ramp(10, 4) + std::vector<unsigned char>(4, 0)},
        // The block is sized from the first record (1 channel, 4 x 2 bytes):
        // the second record's extra channel is cut at the block's end.
        {"MoreChannelsLaterAreCutAtTheBlockEnd", "record audio 2 1 4 ramp 0\nrecord audio 2 2 4 ramp 50", 2, 4, 4,
         ramp(0, 4) + ramp(50, 4)},
        {"WiderTypeLaterIsCutAtTheBlockEnd", "record audio 2 1 4 ramp 0\nrecord audio 2 1 6 ramp 50", 2, 4, 4,
         ramp(0, 4) + ramp(50, 4)},
        // Fewer bytes than the block: the rest is zeroed, not left as it was.
        {"NarrowerTypeLaterLeavesZeros", "record audio 2 1 4 ramp 0\nrecord audio 2 1 2 ramp 50", 2, 4, 4,
         ramp(0, 4) + ramp(50, 2) + std::vector<unsigned char>(2, 0)},
    };
}

class AudioBlock : public AudioReading, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(AudioBlock, HoldsWhatTheRecordsCarryWithinTheBlock) {
    const BlockCase& c = GetParam();
    auto reader = openOnProduced(std::string(c.script) + "\nend\n", c.records);
    std::size_t count = 0;
    const auto block = read(*reader, c.request, count, c.bytes.size());
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(block, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Records, AudioBlock, ::testing::ValuesIn(blockCases()),
                         [](const ::testing::TestParamInfo<BlockCase>& info) { return info.param.name; });

struct RefusedCase {
    const char* name;
    const char* script;
    std::size_t records;
    std::size_t request;  // exactly the refused records' units
    const char* identifier;
};

const RefusedCase refusedCases[] = {
    {"TypeElevenAfterAGoodRecord", "record audio 2 1 4\nrecord audio 2 1 11", 2, 4, "InvalidDataType"},
    {"TypeMinusOne", "record entries block:2 size:2 size:1 audiotype:-1", 1, 2, "InvalidDataType"},
    {"TypeFarOutside", "record entries block:2 size:2 size:1 audiotype:1000", 1, 2, "InvalidDataType"},
    // 2^62 channels of 8-byte samples do not fit a size_t.
    {"BlockSizeOverflows", "record entries block:8 size:1 size:4611686018427387904 audiotype:0", 1,
     1, "InvalidArgument"},
};

class AudioRefused : public AudioReading, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(AudioRefused, ReadThrowsAndHandsNothingOver) {
    const RefusedCase& c = GetParam();
    auto reader = openOnProduced(std::string(c.script) + "\nrecord audio 1 1 4 ramp 7\nend\n", c.records + 1);
    unsigned char* block = nullptr;
    try {
        reader->readAudio(&block, c.request);
        ADD_FAILURE() << "no exception";
    } catch (const vm::Exception& e) {
        EXPECT_STREQ(e.name(), c.identifier);
    }
    EXPECT_EQ(block, nullptr);
    // The refused records are gone; reading goes on with the next one.
    std::size_t count = 0;
    EXPECT_EQ(read(*reader, 10, count, 2), ramp(7, 2));
    EXPECT_EQ(count, 1u);
}

INSTANTIATE_TEST_SUITE_P(Records, AudioRefused, ::testing::ValuesIn(refusedCases),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// The device fills a record given back without a look at its entries'
// types: a later record of another layout (channels as an int) is read as
// far as its entries go and then released, never given back. The test
// device fails a produce offered a spare of another layout.
TEST_F(AudioReading, ALaterRecordOfAnotherLayoutIsReadAsFarAsItGoesAndNotGivenBack) {
    vm::fmmfb2audioreader reader(script("a.wav", "on-caller\nreuse\nrecord audio 2 1 4 ramp 0\n"
                                                 "record entries block:4:ramp:20 size:2 int:1 audiotype:4\n"
                                                 "record audio 2 1 4 ramp 40\nrecord audio 2 1 4 ramp 60\nend\n"),
                                 DEVICE, CONVERTER, 0);
    reader.open();
    std::size_t count = 0;
    EXPECT_EQ(read(reader, 2, count, 4), ramp(0, 4));
    // Channels unreadable: the block is sized with none and gets nothing.
    EXPECT_EQ(read(reader, 2, count, 0), std::vector<unsigned char>());
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(read(reader, 2, count, 4), ramp(40, 4));
    EXPECT_EQ(read(reader, 2, count, 4), ramp(60, 4));
    read(reader, 2, count, 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(loggedCount("a.wav", "reuse"), 2u) << "the second and fourth records fill the first and third";
}

// Reading into the caller's memory: records copied end to end in the
// frame size the device announced at init, and refusals that write nothing.
const char* const ANNOUNCED = "result NumberOfChannels double 2\nresult DataType string int16\n";

TEST_F(AudioReading, ReadIntoCopiesRecordsAndCutsTheOneLargerThanTheRequest) {
    auto reader = openOnProduced(std::string(ANNOUNCED) + "record audio 3 2 4 ramp 0\nrecord audio 4 2 4 ramp 100\nend\n", 2);
    // Each read's memory ends with a guard frame that nothing may touch.
    std::vector<unsigned char> memory(6 * 4, 0xA5);
    const auto guard = [&memory](std::size_t request) {
        return std::vector<unsigned char>(memory.begin() + request * 4, memory.begin() + request * 4 + 4);
    };
    const std::vector<unsigned char> untouched(4, 0xA5);
    // The first record whole (the second would take the read past 5).
    EXPECT_EQ(reader->readAudioInto(memory.data(), 5), 3u);
    EXPECT_EQ(std::vector<unsigned char>(memory.begin(), memory.begin() + 12), ramp(0, 12));
    EXPECT_EQ(guard(5), untouched);
    // The second alone is more than asked for: its head, then its rest.
    EXPECT_EQ(reader->readAudioInto(memory.data(), 2), 2u);
    EXPECT_EQ(std::vector<unsigned char>(memory.begin(), memory.begin() + 8), ramp(100, 8));
    EXPECT_EQ(guard(2), ramp(8, 4)) << "what the first read wrote past the second's request";
    EXPECT_EQ(reader->readAudioInto(memory.data(), 5), 2u);
    EXPECT_EQ(std::vector<unsigned char>(memory.begin(), memory.begin() + 8), ramp(108, 8));
    EXPECT_EQ(guard(5), untouched);
    EXPECT_EQ(reader->tell(), 7u);
    EXPECT_EQ(reader->readAudioInto(memory.data(), 6), 0u);
    EXPECT_TRUE(reader->isEndOfStream());
}

struct IntoRefusedCase {
    const char* name;
    const char* script;  // before one good record of 1 sample, 2 channels, int16
    bool nullMemory;
    const char* identifier;
};

const IntoRefusedCase intoRefusedCases[] = {
    {"NullMemory", "", true, "InvalidArgument"},
    {"NoAnnouncedType", "result NumberOfChannels double 2\n", false, "InvalidDataType"},
    {"NoAnnouncedChannels", "result DataType string int16\n", false, "InvalidDataType"},
    {"UnknownTypeName", "result NumberOfChannels double 2\nresult DataType string int17\n", false,
     "InvalidDataType"},
    // Announced stereo int16 (4 bytes a frame), delivered mono int16.
    {"RecordOfAnotherFrameSize", "record audio 3 1 4 ramp 50\n", false, "InvalidDataType"},
};

class AudioReadIntoRefused : public AudioReading, public ::testing::WithParamInterface<IntoRefusedCase> {};

TEST_P(AudioReadIntoRefused, ThrowsAndWritesNothing) {
    const IntoRefusedCase& c = GetParam();
    const bool announced = std::string(c.script).find("result") == std::string::npos;
    const std::string script = std::string(announced ? ANNOUNCED : "") + c.script + "record audio 1 2 4 ramp 7\nend\n";
    const std::size_t records = std::string(c.script).find("record") != std::string::npos ? 2 : 1;
    auto reader = openOnProduced(script, records);
    std::vector<unsigned char> memory(16, 0xA5);
    try {
        reader->readAudioInto(c.nullMemory ? nullptr : memory.data(), records == 2 ? 3 : 1);
        ADD_FAILURE() << "no exception";
    } catch (const vm::Exception& e) {
        EXPECT_STREQ(e.name(), c.identifier);
    }
    EXPECT_EQ(memory, std::vector<unsigned char>(16, 0xA5));
    EXPECT_EQ(reader->tell(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Records, AudioReadIntoRefused, ::testing::ValuesIn(intoRefusedCases),
                         [](const ::testing::TestParamInfo<IntoRefusedCase>& info) { return info.param.name; });

}  // namespace
