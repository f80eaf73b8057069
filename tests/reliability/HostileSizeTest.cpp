// Headers that claim sizes no file can back: 2^32 channels, 2^40 samples, a
// 65535 x 65535 frame. Read in a child process whose allocations are capped
// (under AddressSanitizer, no single allocation above 256 MiB; otherwise the
// address space): an exception or a clean end, no crash, no allocation of
// the claimed size, a small peak of resident memory.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MediaFiles.hpp"
#include "ReliabilitySupport.hpp"

using namespace reliability;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

void be32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(v >> s));
}
void be64(Bytes& b, std::uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(v >> s));
}
void le16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
void le32(Bytes& b, std::uint32_t v) {
    for (int s = 0; s < 32; s += 8) b.push_back(static_cast<unsigned char>(v >> s));
}
void le64(Bytes& b, std::uint64_t v) {
    for (int s = 0; s < 64; s += 8) b.push_back(static_cast<unsigned char>(v >> s));
}
void text(Bytes& b, const char* t) { b.insert(b.end(), t, t + std::strlen(t)); }
void samples(Bytes& b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(i * 7));
}

// Sun AU: 2^32 - 1 channels of 16-bit samples.
Bytes auManyChannels() {
    Bytes b;
    text(b, ".snd");
    be32(b, 24);
    be32(b, 0xffffffffu);  // data size unknown
    be32(b, 3);            // 16-bit linear
    be32(b, 8000);
    be32(b, 0xffffffffu);  // channels
    samples(b, 8192);
    return b;
}

// CAF: 2^32 - 1 channels per frame, 16-bit PCM.
Bytes cafManyChannels() {
    Bytes b;
    text(b, "caff");
    b.insert(b.end(), {0, 1, 0, 0});
    text(b, "desc");
    be64(b, 32);
    be64(b, 0x40BF400000000000ull);  // 8000.0
    text(b, "lpcm");
    be32(b, 2);                       // little-endian flag
    be32(b, 0);                       // bytes per packet, from the channels
    be32(b, 1);
    be32(b, 0xffffffffu);             // channels per frame
    be32(b, 16);
    text(b, "data");
    be64(b, 0xffffffffffffffffull);   // to the end of the file
    be32(b, 0);                       // edit count
    samples(b, 8192);
    return b;
}

// RF64: a ds64 chunk claiming 2^40 mono 16-bit samples.
Bytes rf64ManySamples() {
    const std::uint64_t count = std::uint64_t{1} << 40;
    Bytes b;
    text(b, "RF64");
    le32(b, 0xffffffffu);
    text(b, "WAVE");
    text(b, "ds64");
    le32(b, 28);
    le64(b, count * 2 + 72);
    le64(b, count * 2);
    le64(b, count);
    le32(b, 0);
    text(b, "fmt ");
    le32(b, 16);
    le16(b, 1);
    le16(b, 1);
    le32(b, 8000);
    le32(b, 16000);
    le16(b, 2);
    le16(b, 16);
    text(b, "data");
    le32(b, 0xffffffffu);
    samples(b, 8192);
    return b;
}

// A plain WAV whose data chunk claims 4 GiB: 2^31 samples of a channel.
Bytes wavHugeData() {
    Bytes b;
    text(b, "RIFF");
    le32(b, 0xffffffffu);
    text(b, "WAVE");
    text(b, "fmt ");
    le32(b, 16);
    le16(b, 1);
    le16(b, 1);
    le32(b, 8000);
    le32(b, 16000);
    le16(b, 2);
    le16(b, 16);
    text(b, "data");
    le32(b, 0xfffffff0u);
    samples(b, 8192);
    return b;
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t find(const Bytes& b, const char* tag, std::size_t from = 0) {
    const std::size_t n = std::strlen(tag);
    for (std::size_t i = from; i + n <= b.size(); ++i)
        if (std::memcmp(&b[i], tag, n) == 0) return i;
    return std::string::npos;
}
void put32le(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<unsigned char>(v >> (8 * k));
}
void put16be(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<unsigned char>(v >> 8);
    b[at + 1] = static_cast<unsigned char>(v);
}
void put32be(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<unsigned char>(v >> (24 - 8 * k));
}

class HostileSizes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new std::string(makeTempFolder("hostile"));
        writeVideoFile(*folder + "/small.avi", MMFILE_UNCOMPRESSED_AVI, 3);
        writeVideoFile(*folder + "/small.mp4", MMFILE_MPEG4, 3);
    }
    static void TearDownTestSuite() {
        fs::remove_all(*folder);
        delete folder;
    }
    static std::string save(const std::string& name, const Bytes& bytes) {
        const std::string path = *folder + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    /** Runs the helper's `action` on `path` under the allocation cap and checks the outcome. */
    static ChildResult readCapped(const std::string& action, const std::string& path) {
        ChildLimits limits;
#if RELIABILITY_UNDER_ASAN
        const char* inherited = std::getenv("ASAN_OPTIONS");
        limits.environment.push_back(std::string("ASAN_OPTIONS=") + (inherited ? std::string(inherited) + ":" : "") +
                                     "max_allocation_size_mb=256:allocator_may_return_null=0");
#elif !RELIABILITY_UNDER_TSAN
        limits.addressSpace = rlim_t{4} << 30;
#endif
        const ChildResult r = runChild({RELIABILITY_HELPER, action, path}, limits, std::chrono::seconds(60));
        EXPECT_FALSE(r.hung) << r.output;
        EXPECT_EQ(r.signal, 0) << r.output;
        EXPECT_EQ(r.exitCode, 0) << r.output;
        const std::string end = r.field("end");
        const std::string name = end.substr(0, end.find('|'));
        EXPECT_TRUE(end == "clean" || name == "AudioWrite" || name == "VideoWrite" || name == "Unexpected" ||
                    name == "HostRefused")
            << r.output;
        const long peak = r.field("peak_rss_kb").empty() ? -1 : std::stol(r.field("peak_rss_kb"));
        EXPECT_GT(peak, 0) << r.output;
        EXPECT_LT(peak, RELIABILITY_UNDER_ASAN ? 1024 * 1024 : 384 * 1024) << "peak resident memory, KiB";
        return r;
    }

    static std::string* folder;
};
std::string* HostileSizes::folder = nullptr;

TEST_F(HostileSizes, ChannelCountOfTwoToThe32IsRefusedWithoutItsAllocation) {
    for (const auto& [name, bytes] : {std::pair{"many.au", auManyChannels()}, std::pair{"many.caf", cafManyChannels()}}) {
        SCOPED_TRACE(name);
        const std::string path = save(name, bytes);
        for (const char* action : {"info-audio", "read-audio"}) {
            const ChildResult r = readCapped(action, path);
            // Read at all, only with a channel count a file can have.
            if (!r.field("channels").empty()) EXPECT_LE(std::stoull(r.field("channels")), 1024u) << r.output;
        }
    }
}

TEST_F(HostileSizes, SampleCountsOfTwoToThe40AndFourGibAreReadInBoundedBlocks) {
    for (const auto& [name, bytes] : {std::pair{"huge.wav", rf64ManySamples()}, std::pair{"data.wav", wavHugeData()}}) {
        SCOPED_TRACE(name);
        const std::string path = save(name, bytes);
        readCapped("info-audio", path);
        const ChildResult r = readCapped("read-audio", path);
        // Only what the file holds: 8192 bytes of mono 16-bit samples.
        if (!r.field("read").empty()) EXPECT_LE(std::stoull(r.field("read")), 4096u) << r.output;
    }
}

TEST_F(HostileSizes, FrameOf65535By65535IsRefusedWithoutItsAllocation) {
    // An uncompressed AVI whose main and stream headers both claim the size.
    Bytes avi = readFile(*folder + "/small.avi");
    const std::size_t avih = find(avi, "avih");
    const std::size_t strf = find(avi, "strf");
    ASSERT_NE(avih, std::string::npos);
    ASSERT_NE(strf, std::string::npos);
    put32le(avi, avih + 8 + 32, 65535);
    put32le(avi, avih + 8 + 36, 65535);
    put32le(avi, strf + 8 + 4, 65535);
    put32le(avi, strf + 8 + 8, 65535);
    // An MPEG-4 movie whose track and sample description claim it.
    Bytes mp4 = readFile(*folder + "/small.mp4");
    const std::size_t tkhd = find(mp4, "tkhd");
    const std::size_t avc1 = find(mp4, "avc1");
    ASSERT_NE(tkhd, std::string::npos);
    ASSERT_NE(avc1, std::string::npos);
    put32be(mp4, tkhd + 4 + 80, 65535u << 16);  // version 0: width, height at 76, 80 of the payload
    put32be(mp4, tkhd + 4 + 84, 65535u << 16);
    put16be(mp4, avc1 + 4 + 24, 65535);
    put16be(mp4, avc1 + 4 + 26, 65535);
    for (const auto& [name, bytes] : {std::pair{"huge.avi", avi}, std::pair{"huge.mp4", mp4}}) {
        SCOPED_TRACE(name);
        readCapped("read-video", save(name, bytes));
    }
}

// FFmpeg's MPEG-4 demuxer sizes some tables from their entry counts before it
// reads them: the fuzzer's fragment claimed 83,886,080 samples in a 48-byte
// 'trun' and made it allocate 2 GB. Such files are refused before FFmpeg
// opens them, as video and as audio.
TEST_F(HostileSizes, TableCountsBeyondTheirBoxesAreRefusedWithoutTheirAllocation) {
    struct Claim {
        const char* box;
        std::size_t countAt;  // in the payload
        std::uint32_t count;
    };
    for (const Claim c : {Claim{"trun", 4, 83886080u}, Claim{"stsz", 8, 1u << 28}}) {
        SCOPED_TRACE(c.box);
        Bytes mp4 = readFile(*folder + "/small.mp4");
        const std::size_t box = find(mp4, c.box);
        ASSERT_NE(box, std::string::npos);
        put32be(mp4, box + 4 + c.countAt, c.count);  // find() gives the type; the payload follows it
        const std::string path = save(std::string("claims-") + c.box + ".mp4", mp4);
        for (const char* action : {"read-video", "info-audio"}) {
            SCOPED_TRACE(action);
            const ChildResult r = readCapped(action, path);
            EXPECT_NE(r.field("end"), "clean") << r.output;
        }
    }
}

}  // namespace
