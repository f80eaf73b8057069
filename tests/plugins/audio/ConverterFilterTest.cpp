// vmm_audioconverter and vmm_audiofilter, loaded from the build tree.
#include <cstring>
#include <numeric>

#include "AudioTestSupport.hpp"

namespace audiotest {
namespace {

// Builds a record in the entry order data, frames, channels, type. The bytes count up from 0, so a
// misplaced frame shows in a comparison. The block comes from new[] and the record from new; the
// caller must free both, through the converter's release or by hand.
pellorplugin::Record* ownedRecord(std::size_t frames, std::size_t channels, AudioDataType type) {
    const std::size_t bytes = frames * channels * AUDIO_SAMPLE_SIZE[type];
    auto* data = new unsigned char[bytes];
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<unsigned char>(i);
    return new pellorplugin::Record{data, frames, channels, type};
}

// The cast needs the exact stored type and throws for a record that holds a const pointer, such as
// the borrowed ones below.
unsigned char* dataOf(const pellorplugin::Record& r) { return boost::any_cast<unsigned char*>(r[0]); }

// Cut after cut, then the rest handed over whole: every head and the rest,
// once detached, hold their own frames at the start of their own block.
TEST(AudioConverter, SplitsAndDetachKeepInterleavedFramesInOrder) {
    Converter converter("vmm_audioconverter");
    pellorplugin::Record* record = ownedRecord(10, 3, AUDIO_INT24);
    // The reference is copied before the first cut, so later work on the record's block can't
    // alter it. 10 frames of 3 channels at 3 bytes make 90 bytes.
    const std::vector<unsigned char> original(dataOf(*record), dataOf(*record) + 90);
    std::size_t offset = 0;
    // The cuts take 8 of the 10 frames. The offset moves to 36, 45 and 72, and the record keeps
    // 54, 45 and then 18 bytes.
    for (const std::size_t units : {4, 1, 3}) {
        SCOPED_TRACE(units);
        pellorplugin::Record* head = nullptr;
        ASSERT_TRUE(converter->split(*record, units, head)) << converter->errorMessage();
        ASSERT_NE(head, nullptr);
        EXPECT_EQ(converter->units(*head), units);
        EXPECT_EQ(converter->bytes(*head), units * 9);
        EXPECT_EQ(boost::any_cast<std::size_t>((*head)[2]), 3u);
        EXPECT_EQ(boost::any_cast<AudioDataType>((*head)[3]), AUDIO_INT24);
        EXPECT_EQ(0, std::memcmp(dataOf(*head), original.data() + offset, units * 9));
        offset += units * 9;
        EXPECT_EQ(converter->bytes(*record), 90 - offset);
        // The head is released while the record is still in use, so the remaining frames must
        // outlive it.
        converter->release(head);
    }
    ASSERT_EQ(converter->units(*record), 2u);
    // After the cuts the remaining 2 frames need a block of their own, with entry 0 at its start,
    // because the delete[] below accepts only a pointer that new[] returned.
    ASSERT_TRUE(converter->detach(*record)) << converter->errorMessage();
    EXPECT_EQ(0, std::memcmp(dataOf(*record), original.data() + offset, 18));
    // Detaching twice, or a record never cut, changes nothing.
    ASSERT_TRUE(converter->detach(*record));
    EXPECT_EQ(0, std::memcmp(dataOf(*record), original.data() + offset, 18));
    // Released as the receiver would: entry 0 with delete[], then the record.
    delete[] dataOf(*record);
    delete record;
}

// A record released while cut, as when a stream is flushed, frees its block.
TEST(AudioConverter, ReleasingACutRecordFreesItsWholeBlock) {
    Converter converter("vmm_audioconverter");
    pellorplugin::Record* record = ownedRecord(8, 2, AUDIO_INT16);
    pellorplugin::Record* head = nullptr;
    ASSERT_TRUE(converter->split(*record, 5, head));
    converter->release(head);
    // The last 3 frames are released without a detach, so release has to cope with a record that
    // no longer starts where its block did.
    converter->release(record);
}

TEST(AudioConverter, CopyIsDeepAndOwned) {
    Converter converter("vmm_audioconverter");
    std::vector<unsigned char> caller(6 * 2 * 2, 7);
    // The samples stay with the vector, so this record is never released. Its entry 0 is a pointer
    // to const, whereas the copy must hold a plain unsigned char* for dataOf to read it.
    pellorplugin::Record borrowed{static_cast<const unsigned char*>(caller.data()), std::size_t{6}, std::size_t{2},
                                  AUDIO_INT16};
    pellorplugin::Record* owned = nullptr;
    ASSERT_TRUE(converter->copy(borrowed, owned)) << converter->errorMessage();
    ASSERT_NE(owned, nullptr);
    EXPECT_NE(dataOf(*owned), caller.data());
    // Overwriting the source shows whether the copy has its own samples: byte 5 must still be 7.
    caller.assign(caller.size(), 0);
    EXPECT_EQ(dataOf(*owned)[5], 7);
    EXPECT_EQ(converter->units(*owned), 6u);
    converter->release(owned);
    converter->release(nullptr);
}

TEST(AudioConverter, RefusesBrokenRecordsWithoutTouchingThem) {
    Converter converter("vmm_audioconverter");
    unsigned char bytes[16] = {};
    struct Broken {
        const char* what;
        pellorplugin::Record record;
    };
    // Entries are matched by exact type, so the int 2 is no valid frame count. In the overflow row
    // 2^62 frames times 8 channels is 2^65, which wraps to 0 in a 64-bit size, so an unchecked
    // product would pass for an empty record.
    const Broken cases[] = {
        {"type outside the table", {&bytes[0], std::size_t{2}, std::size_t{1}, static_cast<AudioDataType>(11)}},
        {"negative type", {&bytes[0], std::size_t{2}, std::size_t{1}, static_cast<AudioDataType>(-1)}},
        {"three entries", {&bytes[0], std::size_t{2}, std::size_t{1}}},
        {"count of the wrong type", {&bytes[0], 2, std::size_t{1}, AUDIO_INT16}},
        {"size product overflows", {&bytes[0], std::size_t{1} << 62, std::size_t{8}, AUDIO_DOUBLE}},
        {"samples without data", {static_cast<unsigned char*>(nullptr), std::size_t{2}, std::size_t{1}, AUDIO_INT16}},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.what);
        pellorplugin::Record* owned = nullptr;
        EXPECT_FALSE(converter->copy(c.record, owned));
        EXPECT_EQ(owned, nullptr);
        EXPECT_STREQ(converter->errorIdentifier(), "vmm:audioconverter:Unexpected");
    }
    pellorplugin::Record* record = ownedRecord(4, 1, AUDIO_INT16);
    pellorplugin::Record* head = nullptr;
    // With 4 frames a split may take 1 to 3. Refusing 4 or 0 must leave both `head` and the
    // record's count as they were.
    EXPECT_FALSE(converter->split(*record, 4, head)) << "a split must leave a tail";
    EXPECT_FALSE(converter->split(*record, 0, head));
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(converter->units(*record), 4u);
    converter->release(record);
}

// An empty `error` means that each step succeeded. The output then belongs to the caller, who
// releases it through the filter that made it.
struct FilterRun {
    pellorplugin::Record* output = nullptr;
    std::string error;
};

// Runs configure, open and process in that order and stops at the first refusal, whose identifier
// is read before another call is made. The filter comes from the caller because it must outlive
// the output: its destructor unloads the plug-in module.
FilterRun runFilter(const Options& open, const pellorplugin::Record& input, Filter& filter) {
    FilterRun result;
    Options none;
    if (!filter->configure(none.map()) || !filter->open(open.map()) ||
        !filter->process(input, 0, result.output)) {
        result.error = filter->errorIdentifier();
    }
    return result;
}

TEST(AudioFilter, InterleavesAndConvertsToTheNamedType) {
    Filter filter("vmm_audiofilter");
    // The channels lie one after the other: -32768, 0, 16384, then 1, 2, 3.
    const std::int16_t planar[6] = {-32768, 0, 16384, 1, 2, 3};  // 2 channels x 3 frames
    pellorplugin::Record input{reinterpret_cast<const unsigned char*>(planar), std::size_t{3}, std::size_t{2},
                               AUDIO_INT16};
    Options open;
    open.set("FilterTransformType", u16("InterleaveTranspose")).set("FilterOutputDataType", u16("single"));
    FilterRun run = runFilter(open, input, filter);
    ASSERT_EQ(run.error, "");
    const pellorplugin::Record& out = *run.output;
    EXPECT_EQ(boost::any_cast<AudioDataType>(out[3]), AUDIO_SINGLE);
    EXPECT_EQ(boost::any_cast<std::size_t>(out[1]), 3u);
    const float* f = reinterpret_cast<const float*>(dataOf(out));
    // Frame by frame the pairs are (-32768, 1), (0, 2) and (16384, 3), each value divided by
    // 32768. A power of two divides these without rounding, so the floats can be compared exactly.
    const float expected[6] = {-1.0f, 1 / 32768.0f, 0.0f, 2 / 32768.0f, 0.5f, 3 / 32768.0f};
    EXPECT_EQ(std::vector<float>(f, f + 6), std::vector<float>(expected, expected + 6));
    filter->release(run.output);
}

TEST(AudioFilter, KeepsTheInputTypeWhenNoTypeIsNamed) {
    const std::uint8_t planar[4] = {1, 2, 3, 4};
    pellorplugin::Record input{reinterpret_cast<const unsigned char*>(planar), std::size_t{2}, std::size_t{2},
                               AUDIO_UINT8};
    // An option left out, one set to null and one set to an empty string must all mean the input's
    // own type. No transform is named either, yet the channels {1, 2} and {3, 4} must come out
    // interleaved as 1, 3, 2, 4.
    Options absent, null, empty;
    null.setNull("FilterOutputDataType");
    empty.set("FilterOutputDataType", std::u16string());
    for (const Options* open : {&absent, &null, &empty}) {
        // A new filter for each case keeps the options of an earlier open from carrying over.
        Filter filter("vmm_audiofilter");
        FilterRun run = runFilter(*open, input, filter);
        ASSERT_EQ(run.error, "");
        EXPECT_EQ(boost::any_cast<AudioDataType>((*run.output)[3]), AUDIO_UINT8);
        EXPECT_EQ(std::vector<unsigned char>(dataOf(*run.output), dataOf(*run.output) + 4),
                  (std::vector<unsigned char>{1, 3, 2, 4}));
        // This has to happen inside the loop body, before the filter is destroyed and its module
        // closed.
        filter->release(run.output);
    }
}

TEST(AudioFilter, RefusesUnknownTypesTransformsAndRecords) {
    const std::int16_t planar[2] = {};
    pellorplugin::Record good{reinterpret_cast<const unsigned char*>(planar), std::size_t{2}, std::size_t{1},
                              AUDIO_INT16};
    pellorplugin::Record badType{reinterpret_cast<const unsigned char*>(planar), std::size_t{2}, std::size_t{1},
                                 static_cast<AudioDataType>(42)};
    Options unknownType, wrongValueType, otherTransform, fine;
    unknownType.set("FilterOutputDataType", u16("int12"));
    wrongValueType.set("FilterOutputDataType", 4.0);
    otherTransform.set("FilterTransformType", u16("Transpose"));
    struct Case {
        const char* what;
        const Options* open;
        const pellorplugin::Record* input;
    };
    // Each row has a single defect. The last one opens with no options, which the test above shows
    // to be accepted, so its refusal must come from the record's type.
    for (const Case& c : {Case{"unknown type name", &unknownType, &good},
                          Case{"type as a number", &wrongValueType, &good},
                          Case{"other transform", &otherTransform, &good},
                          Case{"record type outside the table", &fine, &badType}}) {
        SCOPED_TRACE(c.what);
        Filter filter("vmm_audiofilter");
        FilterRun run = runFilter(*c.open, *c.input, filter);
        EXPECT_EQ(run.error, "vmm:audiofilter:Unexpected");
        // A refused run must leave no output behind, so there is nothing to release here.
        EXPECT_EQ(run.output, nullptr);
    }
}

}  // namespace
}  // namespace audiotest
