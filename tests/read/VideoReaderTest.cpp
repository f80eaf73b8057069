// The video reader's one-frame look-ahead, its copy of a frame into the
// caller's buffer, and frames that break the layout.
#include <memory>
#include <vector>

#include "ReadTestSupport.hpp"
#include "vennet/Exceptions.hpp"
#include "vennet/Readers.hpp"

namespace vm = vennet::multimedia;
using readtest::CONVERTER;
using readtest::DEVICE;

namespace {

constexpr unsigned char UNTOUCHED = 0xEE;

std::vector<unsigned char> ramp(unsigned start, std::size_t bytes) {
    std::vector<unsigned char> out(bytes);
    for (std::size_t k = 0; k < bytes; ++k) out[k] = static_cast<unsigned char>((start + k) % 256);
    return out;
}

class VideoReading : public readtest::ScriptFolder {
protected:
    std::unique_ptr<vm::fmmfb2videoreader> openOn(const std::string& text) {
        auto reader = std::make_unique<vm::fmmfb2videoreader>(script("v.avi", text), DEVICE, CONVERTER, 0);
        reader->open();
        return reader;
    }

    /** One readVideo into a buffer of `size` bytes filled with UNTOUCHED first. */
    std::vector<unsigned char> read(vm::fmmfb2videoreader& reader, std::size_t& result, std::size_t count = 1,
                                    std::size_t size = 64) {
        std::vector<unsigned char> frame(size, UNTOUCHED);
        result = reader.readVideo(frame.data(), count);
        return frame;
    }

    static std::vector<unsigned char> framed(std::vector<unsigned char> bytes, std::size_t size = 64) {
        bytes.resize(size, UNTOUCHED);
        return bytes;
    }
};

TEST_F(VideoReading, NoFramesIsTheEndRightAfterOpen) {
    auto reader = openOn("end\n");
    EXPECT_TRUE(reader->isEndOfStream());
    std::size_t result = 9;
    EXPECT_EQ(read(*reader, result), framed({}));
    EXPECT_EQ(result, 0u);
}

TEST_F(VideoReading, OneFrameIsKnownBeforeAndTheEndRightAfterIt) {
    auto reader = openOn("record video 2 3 1 3 ramp 7\nend\n");
    EXPECT_FALSE(reader->isEndOfStream());
    std::size_t result = 0;
    EXPECT_EQ(read(*reader, result), framed(ramp(7, 6)));
    EXPECT_EQ(result, 1u);
    EXPECT_TRUE(reader->isEndOfStream());
    EXPECT_EQ(read(*reader, result), framed({}));
    EXPECT_EQ(result, 0u);
}

TEST_F(VideoReading, EveryCallDeliversOneFrameWhateverTheCount) {
    auto reader = openOn("record video 1 2 1 3 ramp 0\nrecord video 1 2 1 3 ramp 10\n"
                         "record video 1 2 1 3 ramp 20\nend\n");
    std::size_t result = 0;
    EXPECT_EQ(read(*reader, result, 0), framed(ramp(0, 2)));
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(read(*reader, result, 5), framed(ramp(10, 2)));
    EXPECT_EQ(result, 1u);
    EXPECT_FALSE(reader->isEndOfStream());
    EXPECT_EQ(read(*reader, result, 2), framed(ramp(20, 2)));
    EXPECT_EQ(result, 1u);
    EXPECT_TRUE(reader->isEndOfStream());
}

TEST_F(VideoReading, AfterCloseWithFramesLeftReadsAreNotOpen) {
    auto reader = openOn("record video 1 1 1 3\nrecord video 1 1 1 3\nend\n");
    ASSERT_FALSE(reader->isEndOfStream());
    reader->close();
    unsigned char frame[1] = {9};
    for (int call = 0; call < 2; ++call) {
        try {
            if (call == 0) reader->isEndOfStream();
            else reader->readVideo(frame, 1);
            ADD_FAILURE() << "no exception";
        } catch (const vm::Exception& e) {
            EXPECT_STREQ(e.name(), "NotOpen");
        }
    }
    EXPECT_EQ(frame[0], 9);
}

// The second pass starts at the first frame and holds each frame once.
TEST_F(VideoReading, OpenAgainStartsFromTheFirstFrameWithNothingLeftOver) {
    auto reader = openOn("record video 1 4 1 3 ramp 0\nrecord video 1 4 1 3 ramp 50\n"
                         "record video 1 4 1 3 ramp 100\nend\n");
    std::size_t result = 0;
    EXPECT_EQ(read(*reader, result), framed(ramp(0, 4)));
    reader->close();
    reader->open();
    EXPECT_EQ(read(*reader, result), framed(ramp(0, 4)));
    EXPECT_EQ(read(*reader, result), framed(ramp(50, 4)));
    EXPECT_EQ(read(*reader, result), framed(ramp(100, 4)));
    EXPECT_TRUE(reader->isEndOfStream());
}

TEST_F(VideoReading, RewindCachesTheFirstFrameAgain) {
    auto reader = openOn("record video 1 4 1 3 ramp 0\nrecord video 1 4 1 3 ramp 50\nend\n");
    std::size_t result = 0;
    // The second frame is cached now; the rewind replaces it by the first.
    read(*reader, result);
    reader->resetStreamPosition();
    EXPECT_FALSE(reader->isEndOfStream());
    EXPECT_EQ(read(*reader, result), framed(ramp(0, 4)));
    EXPECT_EQ(read(*reader, result), framed(ramp(50, 4)));
    EXPECT_TRUE(reader->isEndOfStream());
    // And again from the end.
    reader->resetStreamPosition();
    EXPECT_EQ(read(*reader, result), framed(ramp(0, 4)));
}

// A seek makes the frame it finds and nothing at the old position, and the
// read of that frame waits for no next one: a host that seeks reads a frame
// or a few there. The next frame is made when a read or the end asks for it.
TEST_F(VideoReading, ASeekAndTheReadAfterItMakeOnlyTheFrameFound) {
    auto reader = openOn("on-caller\nrecord video 1 4 1 3 ramp 0\nrecord video 1 4 1 3 ramp 50\n"
                         "record video 1 4 1 3 ramp 100\nend\n");
    const auto produced = [&] { return loggedCount("v.avi", "produce"); };
    const std::size_t opened = produced();
    // The test device starts from its script wherever it is sent.
    reader->seek(7);
    EXPECT_EQ(produced(), opened + 1);
    std::size_t result = 0;
    EXPECT_EQ(read(*reader, result), framed(ramp(0, 4)));
    EXPECT_EQ(produced(), opened + 1);
    EXPECT_EQ(reader->tell(), 8u);
    EXPECT_EQ(read(*reader, result), framed(ramp(50, 4)));
    EXPECT_EQ(produced(), opened + 3) << "that frame, and the look-ahead again";
    reader->seek(4);
    EXPECT_EQ(read(*reader, result), framed(ramp(0, 4)));
    EXPECT_FALSE(reader->isEndOfStream());
    EXPECT_EQ(read(*reader, result), framed(ramp(50, 4)));

    // After the one frame a seek found, the end is found when asked for.
    vm::fmmfb2videoreader single(script("w.avi", "on-caller\nrecord video 1 4 1 3 ramp 9\nend\n"), DEVICE,
                                 CONVERTER, 0);
    single.open();
    single.seek(3);
    EXPECT_EQ(read(single, result), framed(ramp(9, 4)));
    EXPECT_TRUE(single.isEndOfStream());
    EXPECT_EQ(read(single, result), framed({}));
    EXPECT_EQ(result, 0u);
}

// The look-ahead of the delivering read waits through the pause and finds the end.
TEST_F(VideoReading, DeviceFinishingDuringTheLookAheadEndsTheStream) {
    auto reader = openOn("record video 1 1 1 3 ramp 3\npause 300\nend\n");
    std::size_t result = 0;
    EXPECT_EQ(read(*reader, result), framed(ramp(3, 1)));
    EXPECT_EQ(result, 1u);
    EXPECT_TRUE(reader->isEndOfStream());
}

// A failed look-ahead leaves the frame cached: the next read delivers it again.
// The wait for the frame after the last good one fails: that frame still
// comes back from a read that returns it, and the read after it reports the
// error (Unexpected: the look-ahead met it; then the medium's), never an end.
TEST_F(VideoReading, FrameBeforeAFailedLookAheadIsReturnedAndTheNextReadFails) {
    auto reader = openOn("record video 1 2 1 3 ramp 40\npause 300\nerror vmm:videodevice:writeFailed\n");
    waitForProduceCalls("v.avi", 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    std::vector<unsigned char> frame(64, UNTOUCHED);
    EXPECT_EQ(reader->readVideo(frame.data(), 1), 1u);
    EXPECT_EQ(frame, framed(ramp(40, 2)));
    EXPECT_FALSE(reader->isEndOfStream());
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::vector<unsigned char> untouched(64, UNTOUCHED);
        if (attempt == 0) EXPECT_THROW(reader->readVideo(untouched.data(), 1), vm::UnexpectedException);
        else EXPECT_THROW(reader->readVideo(untouched.data(), 1), vm::VideoWriteException);
        EXPECT_EQ(untouched, std::vector<unsigned char>(64, UNTOUCHED));
        EXPECT_FALSE(reader->isEndOfStream());
    }
}

struct FrameCase {
    const char* name;
    const char* record;
    std::vector<unsigned char> bytes;  // what lands in the buffer
};

std::vector<FrameCase> frameCases() {
    return {
        {"Colour", "record video 2 2 3 3 ramp 0", ramp(0, 12)},
        {"Uint16TwoBytesPerElement", "record video 2 2 1 5 ramp 0", ramp(0, 8)},
        {"DoubleEightBytesPerElement", "record video 1 2 1 0 ramp 0", ramp(0, 16)},
        {"LogicalOneByte", "record video 2 2 1 8 ramp 0", ramp(0, 4)},
        // Size 0: nothing is copied, and the frame still counts.
        {"InvalidTypeCopiesNothing", "record video 2 2 1 9", {}},
        // Unreadable entries keep their starting values: extents 0, nothing copied.
        {"IllTypedExtentCopiesNothing", "record entries block:12:ramp:0 size:2 int:2 size:3 videotype:3", {}},
        {"IllTypedElementTypeCopiesNothing", "record entries block:4:ramp:0 size:2 size:2 size:1 int:3", {}},
        {"MissingEntriesCopyNothing", "record entries block:4:ramp:0 size:2", {}},
        {"EmptyRecordCopiesNothing", "record entries", {}},
        {"NullBlockCopiesNothing", "record entries nullblock size:2 size:2 size:1 videotype:3", {}},
    };
}

class VideoFrame : public VideoReading, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(VideoFrame, LandsInTheBufferAndTheReaderMovesOn) {
    auto reader = openOn(std::string(GetParam().record) + "\nrecord video 1 1 1 3 fill 77\nend\n");
    std::size_t result = 0;
    EXPECT_EQ(read(*reader, result), framed(GetParam().bytes));
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(read(*reader, result), framed({77}));
    EXPECT_EQ(result, 1u);
    EXPECT_TRUE(reader->isEndOfStream());
}

// The same frames handed over whole: the device's bytes, null for none.
TEST_P(VideoFrame, IsHandedOverWholeByTakeAndTheReaderMovesOn) {
    auto reader = openOn(std::string(GetParam().record) + "\nrecord video 1 1 1 3 fill 77\nend\n");
    auto take = [&](std::vector<unsigned char>& got) {
        unsigned char sentinel = 0;
        unsigned char* block = &sentinel;  // must be replaced
        std::size_t bytes = 99;
        const std::size_t result = reader->takeVideo(&block, &bytes);
        EXPECT_NE(block, &sentinel);
        if (block == &sentinel) block = nullptr;
        std::unique_ptr<unsigned char[]> owned(block);
        EXPECT_EQ(block == nullptr, bytes == 0);
        got.assign(block, block + bytes);
        return result;
    };
    std::vector<unsigned char> got;
    EXPECT_EQ(take(got), 1u);
    EXPECT_EQ(got, GetParam().bytes);
    EXPECT_EQ(take(got), 1u);
    EXPECT_EQ(got, std::vector<unsigned char>{77});
    EXPECT_TRUE(reader->isEndOfStream());
    EXPECT_EQ(take(got), 0u);
    EXPECT_TRUE(got.empty());
    EXPECT_THROW(reader->takeVideo(nullptr, nullptr), vm::Exception);
}

INSTANTIATE_TEST_SUITE_P(Frames, VideoFrame, ::testing::ValuesIn(frameCases()),
                         [](const ::testing::TestParamInfo<FrameCase>& info) { return info.param.name; });

struct RefusedFrame {
    const char* name;
    const char* record;
    const char* identifier;
};

const RefusedFrame refusedFrames[] = {
    {"TypeTen", "record entries block:4:ramp:0 size:2 size:2 size:1 videotype:10", "InvalidDataType"},
    {"TypeMinusOne", "record entries block:4:ramp:0 size:2 size:2 size:1 videotype:-1", "InvalidDataType"},
    // 2^32 x 2^32 elements do not fit a size_t.
    {"SizeOverflows", "record entries block:4 size:4294967296 size:4294967296 size:1 videotype:3",
     "InvalidArgument"},
};

class VideoRefused : public VideoReading, public ::testing::WithParamInterface<RefusedFrame> {};

TEST_P(VideoRefused, ReadThrowsWithoutTouchingTheBuffer) {
    auto reader = openOn(std::string(GetParam().record) + "\nend\n");
    std::vector<unsigned char> frame(64, UNTOUCHED);
    try {
        reader->readVideo(frame.data(), 1);
        ADD_FAILURE() << "no exception";
    } catch (const vm::Exception& e) {
        EXPECT_STREQ(e.name(), GetParam().identifier);
    }
    EXPECT_EQ(frame, framed({}));
}

TEST_P(VideoRefused, TakeThrowsAndHandsNothingOver) {
    auto reader = openOn(std::string(GetParam().record) + "\nend\n");
    unsigned char* block = nullptr;
    std::size_t bytes = 0;
    try {
        reader->takeVideo(&block, &bytes);
        ADD_FAILURE() << "no exception";
    } catch (const vm::Exception& e) {
        EXPECT_STREQ(e.name(), GetParam().identifier);
    }
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(bytes, 0u);
}

INSTANTIATE_TEST_SUITE_P(Frames, VideoRefused, ::testing::ValuesIn(refusedFrames),
                         [](const ::testing::TestParamInfo<RefusedFrame>& info) { return info.param.name; });

}  // namespace
