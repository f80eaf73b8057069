// The audio plug-ins driven by the channel framework, as the readers and
// writers drive them: worker thread, bounded streams, splitting, filters.
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "AudioTestSupport.hpp"
#include "pellorcore/pellorcore.hpp"

namespace audiotest {
namespace {

// Moves whole files through a Channel in both directions and checks the samples against sox. Each
// test calls init, open, close and term in that order. The reading test pulls records from the
// input stream, frees each one itself and stops once the device is done and the stream is empty.
// The writing test pushes planar blocks through a filter, lets the stream drain and then closes.
// The handler keeps the identifier of the latest message, which must still be empty at the end, so
// a failure reported only as an event also fails the test.
class Handler : public pellorcore::Channel::IEventHandler {
public:
    void onMessageEvent(pellorplugin::interfaces::IMessageInfo* info) override {
        // Pairs with the lock in error(), so a message arriving on another thread cannot change
        // the string while the test copies it.
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied before release(), after which the text may no longer be valid.
        error_ = info->getIdentifier();
        info->release();
    }
    void onPropertyEvent(pellorplugin::interfaces::IPropertyInfo* info) override {
        if (info != nullptr) info->release();
    }
    void onCustomEvent(pellorplugin::interfaces::ICustomInfo* info) override {
        if (info != nullptr) info->release();
    }
    void onDeviceDoneEvent() override {}
    void onStateEvent(const char*) override {}
    std::string error() {
        std::lock_guard<std::mutex> lock(mutex_);
        return error_;
    }

private:
    std::mutex mutex_;
    std::string error_;
};

// Frees a record taken from the input stream: the sample buffer came from new[], the record from
// new. The any_cast needs exactly unsigned char*, so a record holding a const pointer, like the
// one the writing test builds on its stack, would throw here.
void releaseRecord(void* p) {
    auto* record = static_cast<pellorplugin::Record*>(p);
    delete[] boost::any_cast<unsigned char*>((*record)[0]);
    delete record;
}

TEST(AudioChannel, ReadsAFlacThroughTheInputStreamInExactPieces) {
    if (!haveTool("sox")) GTEST_SKIP() << "sox is needed";
    TempDir dir;
    const std::string path = dir.file("a.flac");
    runOrFail("sox -D -r 44100 -n -c 2 -b 24 " + path + " synth 100003s sine 440 sine 660");
    // Interleaved little-endian int24 is the layout the records should have: 100003 frames of 6
    // bytes, 600018 bytes.
    const std::string reference = run("sox " + path + " -t raw -e signed -b 24 -L -");

    pellorcore::Converter converter(pluginPath("vmm_audioconverter"));
    Handler handler;
    pellorcore::Channel channel(pluginPath("vmm_audiodevice"), converter, handler, 20000, 0);
    Options init;
    init.set("Filename", u16(path));
    Results results;
    channel.init(init.map(), results.map);
    Options open;
    open.set("StartSample", 0.0);
    channel.open(open.map());

    std::string got;
    pellorcore::InputStream* in = channel.getInputStream();
    // A stalled device ends the loop after 30 seconds instead of hanging; the size check below
    // then fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<void*> records;
        std::size_t n = 0;
        in->read(1000, records, n);  // an odd amount, so records are split
        ASSERT_LE(n, 1000u);
        for (void* r : records) {
            const auto& record = *static_cast<pellorplugin::Record*>(r);
            const std::size_t frames = boost::any_cast<std::size_t>(record[1]);
            ASSERT_EQ(boost::any_cast<AudioDataType>(record[3]), AUDIO_INT24);
            // Two channels of 3 bytes make 6 bytes per frame, which holds only because the type
            // was just checked.
            got.append(reinterpret_cast<const char*>(boost::any_cast<unsigned char*>(record[0])), frames * 6);
            releaseRecord(r);
        }
        // An empty read alone may mean that the device has not delivered yet, and a finished
        // device may still have data queued, so all three conditions are needed.
        if (n == 0 && in->isDeviceDone() && in->getDataAvailable() == 0) break;
    }
    channel.close();
    channel.term();
    EXPECT_EQ(handler.error(), "");
    EXPECT_EQ(got.size(), reference.size());
    // EXPECT_TRUE keeps a mismatch from printing both buffers.
    EXPECT_TRUE(got == reference);
}

TEST(AudioChannel, WritesAWavThroughFilterAndOutputStream) {
    if (!haveTool("sox")) GTEST_SKIP() << "sox is needed";
    TempDir dir;
    const std::string path = dir.file("a.wav");
    pellorcore::Converter converter(pluginPath("vmm_audioconverter"));
    Handler handler;
    {
        pellorcore::Channel channel(pluginPath("vmm_audiodevice"), converter, handler, 0, 327680);
        Options init;
        init.set("Filename", u16(path));
        Results results;
        channel.init(init.map(), results.map);
        // The type is dereferenced below as the filter's output type, so a missing result has to
        // stop the test here.
        ASSERT_NE(results.get<std::u16string>("DataType"), nullptr);
        Options none;
        channel.getOutputStream()->addFilter(pluginPath("vmm_audiofilter"), none.map());
        Options open;
        open.set("FilterTransformType", u16("InterleaveTranspose"))
            .set("FilterOutputDataType", *results.get<std::u16string>("DataType"))
            .set("SampleRate", 16000.0)
            .set("NumberOfChannels", 2.0)
            .set("BitRate", 128000.0)
            .set("Quality", 0.5)
            .set("FileDataType", u16("int24"));
        channel.open(open.map());
        // Caller's planar int24 blocks of 50000 frames: ramps per channel.
        std::vector<unsigned char> block(50000 * 2 * 3);
        // i runs through channel 0 (0 to 49999) and then channel 1. The largest value, 99999 * 83
        // = 8299917, stays below 8388608, so the ramp never wraps or turns negative. Sample 50000
        // is 4150000 = 0x3F52F0, stored as F0 52 3F.
        for (std::size_t i = 0; i < 100000; ++i) {
            const std::uint32_t v = static_cast<std::uint32_t>(i * 83) & 0xFFFFFF;
            block[i * 3] = v & 0xFF;
            block[i * 3 + 1] = (v >> 8) & 0xFF;
            block[i * 3 + 2] = (v >> 16) & 0xFF;
        }
        for (int k = 0; k < 3; ++k) {
            pellorplugin::Record record{static_cast<const unsigned char*>(block.data()), std::size_t{50000},
                                        std::size_t{2}, AUDIO_INT24};
            std::vector<void*> data{&record};
            while (!data.empty()) {
                const std::size_t taken = channel.getOutputStream()->write(data);
                // Zero means that the record is offered again; any positive count is taken as the
                // whole block, which the frame count below confirms.
                if (taken > 0) data.clear();
                std::this_thread::yield();
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (channel.getOutputStream()->getDataAvailable() > 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        channel.close();
        channel.term();
    }
    EXPECT_EQ(handler.error(), "");
    EXPECT_EQ(run("soxi -s " + path), "150000\n");
    const std::string raw = run("sox " + path + " -t raw -e signed -b 24 -L -");
    ASSERT_EQ(raw.size(), 150000u * 6);
    // Frame f of each block holds sample f of channel 0, then of channel 1.
    for (std::size_t f : {0u, 1u, 49999u}) {
        for (std::size_t c = 0; c < 2; ++c) {
            const std::uint32_t v = static_cast<std::uint32_t>((c * 50000 + f) * 83) & 0xFFFFFF;
            const unsigned char expected[3] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                               static_cast<unsigned char>(v >> 16)};
            // Looks into the third block, which starts at frame 100000. For f = 1 and c = 1, byte
            // 600009 must begin the sample 50001 * 83 = 4150083.
            EXPECT_EQ(0, std::memcmp(&raw[(100000 + f) * 6 + c * 3], expected, 3)) << f << " " << c;
        }
    }
}

}  // namespace
}  // namespace audiotest
