// Opening and closing many readers leaves the process's open files and
// memory where they started: every channel, plug-in load, codec context and
// file handle made for a reader goes with it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MediaFiles.hpp"
#include "ReliabilitySupport.hpp"
#include "vennet/multimedia.hpp"

namespace vm = vennet::multimedia;
using namespace reliability;

namespace {

// Open, read one block or frame, close: what a host does to look into a file.
void cycle(const std::string& wav, const std::string& avi, bool video) {
    if (video) {
        std::vector<unsigned char> frame(3 * VIDEO_WIDTH * VIDEO_HEIGHT);
        vm::fmmfb2videoreader reader(u16(avi), VIDEO_DEVICE, VIDEO_CONVERTER, 0);
        reader.open();
        reader.readVideo(frame.data(), 1);
        reader.close();
        return;
    }
    vm::fmmfb2audioreader reader(u16(wav), AUDIO_DEVICE, AUDIO_CONVERTER, 0);
    reader.open();
    unsigned char* samples = nullptr;
    reader.readAudio(&samples, 256);
    delete[] samples;
    reader.close();
}

TEST(Leaks, TenThousandReadersLeaveOpenFilesAndMemoryWhereTheyStarted) {
    const std::string folder = makeTempFolder("leaks");
    const std::string wav = folder + "/a.wav", avi = folder + "/v.avi";
    writeAudioFile(wav, 2000, 2);
    writeVideoFile(avi, MMFILE_UNCOMPRESSED_AVI, 3);
    // Every tenth reader is a video reader.
    auto run = [&](int count) {
        for (int i = 0; i < count; ++i) ASSERT_NO_THROW(cycle(wav, avi, i % 10 == 9));
    };
    // Libraries loaded once, allocator pools and caches filled: the start.
    run(300);
    const std::size_t fds = openFdCount();
    const long rss = rssKb();
    run(10000);
    EXPECT_EQ(openFdCount(), fds);
#if RELIABILITY_UNDER_ASAN || RELIABILITY_UNDER_TSAN
    // The sanitizers keep freed memory in quarantine: LeakSanitizer judges memory there.
    (void)rss;
#else
    // Growth that 10,000 readers would make even from a few bytes lost each.
    EXPECT_LT(rssKb() - rss, 8 * 1024) << "resident memory grew from " << rss << " KiB to " << rssKb() << " KiB";
#endif
    std::filesystem::remove_all(folder);
}

}  // namespace
