// The video plug-ins driven through the channel framework, as the readers and
// writers drive them: a converter, a channel, our own event handler.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "VideoTestSupport.hpp"
#include "pellorcore/Channel.hpp"
#include "pellorcore/Converter.hpp"
#include "pellorcore/Stream.hpp"

namespace {

using pellorplugin::Record;
using Clock = std::chrono::steady_clock;

// Collects the identifiers of message events so a test can poll for failure while the channel
// runs. The mutex lets events arrive on a different thread from the one that calls errors().
class RecordingHandler : public pellorcore::Channel::IEventHandler {
public:
    void onMessageEvent(pellorplugin::interfaces::IMessageInfo* info) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // The identifier goes into a string of our own before release(), after which info must not
        // be touched.
        errors_.push_back(info->getIdentifier());
        info->release();
    }
    void onPropertyEvent(pellorplugin::interfaces::IPropertyInfo* info) override {
        if (info != nullptr) info->release();
    }
    void onCustomEvent(pellorplugin::interfaces::ICustomInfo* info) override {
        if (info != nullptr) info->release();
    }
    void onDeviceDoneEvent() override { done_ = true; }
    void onStateEvent(const char*) override {}

    // Returns a copy made under the lock, so callers can inspect it while further events arrive.
    std::vector<std::string> errors() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> errors_;
    std::atomic<bool> done_{false};
};

// The map holds untyped pointers, so each is cast back to boost::any to run the right destructor.
// Values must come from new; null is harmless. Clearing leaves no dangling pointers behind.
void deleteResults(pellorplugin::OptionMap& results) {
    for (auto& entry : results) delete static_cast<boost::any*>(entry.second);
    results.clear();
}

// As the reader base releases what it reads.
void releaseInputRecord(void* pointer) {
    auto* record = static_cast<Record*>(pointer);
    // The record holds a raw pointer, so its destructor would leak the pixels; they go first,
    // while the record can still be read. An entry 0 of another type throws bad_any_cast.
    delete[] boost::any_cast<unsigned char*>((*record)[0]);
    delete record;
}

// Bounds the polling loops, so a stalled channel ends in failed checks instead of an endless loop.
constexpr auto PATIENCE = std::chrono::seconds(30);

TEST(ChannelTest, ReadsEveryFrameOfAFileThroughTheInputStream) {
    const std::string file = videotest::tempPath("channel.mkv");
    // FFV1 is lossless and bgr0 avoids a YUV conversion, so frames can be compared byte for byte.
    ASSERT_TRUE(videotest::run("ffmpeg -v error -y -f lavfi -i testsrc=size=40x30:rate=10 -frames:v 9 -c:v ffv1 -pix_fmt bgr0 " +
                               videotest::quote(file)));
    const auto reference = videotest::referenceFrames(file, "rgb24", 40, 30);
    ASSERT_EQ(reference.size(), 9u);

    // Converter and handler are declared outside the block below, so they outlive the channel that
    // uses them.
    pellorcore::Converter converter(videotest::pluginPath("vmm_videoconverter"));
    RecordingHandler handler;
    std::vector<videotest::Frame> frames;
    {
        // Output limit 0: the channel reads.
        pellorcore::Channel channel(videotest::pluginPath("vmm_videodevice"), converter, handler, 2, 0);
        videotest::Options init;
        // Widens byte by byte, which is right for ASCII paths only.
        init.set("Filename", std::u16string(file.begin(), file.end())).set("UseHardwareAcceleration", false);
        pellorplugin::OptionMap results;
        channel.init(init.map(), results);
        EXPECT_EQ(pellorplugin::findOption<double>(results, "NumberOfFrames"), 9.0);
        deleteResults(results);
        channel.open(videotest::Options().map());
        pellorcore::InputStream* input = channel.getInputStream();
        const auto deadline = Clock::now() + PATIENCE;
        while (Clock::now() < deadline) {
            std::vector<void*> data;
            std::size_t read = 0;
            input->read(1, data, read);
            for (void* record : data) {
                // Copied first, because the next line frees the pixels the record points to.
                frames.push_back(videotest::copyRecord(*static_cast<Record*>(record)));
                releaseInputRecord(record);
            }
            // All three conditions are needed: the device may deliver its last frames and finish
            // just after an empty read, and those still wait in the stream.
            if (read == 0 && input->isDeviceDone() && input->getDataAvailable() == 0) break;
            if (!handler.errors().empty()) break;
        }
        channel.close();
        channel.term();
    }
    EXPECT_TRUE(handler.errors().empty()) << handler.errors().front();
    // Fatal on a mismatch, since the loop below indexes both vectors by the same k.
    ASSERT_EQ(frames.size(), reference.size());
    for (std::size_t k = 0; k < frames.size(); ++k) EXPECT_TRUE(frames[k].data == reference[k].data) << "frame " << k;
}

struct ChannelWrite {
    std::vector<std::string> errors;
};

/** Writes `job` through a channel whose output stream carries the video filter. */
ChannelWrite writeThroughChannel(const videotest::WriteJob& job) {
    pellorcore::Converter converter(videotest::pluginPath("vmm_videoconverter"));
    RecordingHandler handler;
    {
        // The reverse of the reading test: input limit 0, output limit 10.
        pellorcore::Channel channel(videotest::pluginPath("vmm_videodevice"), converter, handler, 0, 10);
        videotest::Options init;
        init.set("OutputFileName", std::u16string(job.file.begin(), job.file.end())).set("FileFormat", job.fileFormat);
        pellorplugin::OptionMap results;
        channel.init(init.map(), results);
        videotest::Options filter;
        // The device reports its frame type from init, so the filter can only be set up
        // afterwards. A missing entry is passed on as null.
        auto expected = results.find("ExpectedFrameType");
        filter.set("InputFrameType", job.inputFrameType)
            .setPointer("OutputFrameType", expected == results.end() ? nullptr : expected->second)
            .set("OutputDataType", job.outputDataType);
        pellorcore::OutputStream* output = channel.getOutputStream();
        output->addFilter(videotest::pluginPath("vmm_videofilter"), filter.map());
        // Only after addFilter, because the filter options borrow a pointer from results.
        deleteResults(results);
        videotest::Options open;
        open.set("FrameRate", job.frameRate).set("Quality", job.quality).set("CompressionRatio", job.compressionRatio)
            .set("Lossy", job.lossy);
        channel.open(open.map());
        // One deadline covers the whole job, all frames and the drain together.
        const auto deadline = Clock::now() + PATIENCE;
        for (const auto& planes : job.frames) {
            // Always three slots, so a one-plane frame becomes {p, null, null}; a job frame may
            // have at most three planes.
            std::vector<const unsigned char*> pointers(3, nullptr);
            for (std::size_t p = 0; p < planes.size(); ++p) pointers[p] = planes[p].data();
            // Width comes before height here. The record borrows the job's pixels and lives on
            // this stack frame, so nothing is freed after writing.
            Record frame{pointers, job.width, job.height, job.type, job.fourcc};
            std::vector<void*> data{&frame};
            // A return of 0 means the frame was not taken, so it is offered again. The write comes
            // first in the condition, so even past the deadline each remaining frame is offered
            // once.
            while (output->write(data) == 0 && handler.errors().empty() && Clock::now() < deadline)
                std::this_thread::yield();
            if (!handler.errors().empty()) break;
        }
        // Drain as the writer does before closing.
        while (output->getDataAvailable() > 0 && handler.errors().empty() && Clock::now() < deadline)
            std::this_thread::yield();
        channel.close();
        channel.term();
    }
    // Read after the channel is gone, so errors raised during close or term are included.
    return {handler.errors()};
}

TEST(ChannelTest, WritesAnUncompressedAviThroughTheFilter) {
    videotest::WriteJob job;
    job.file = videotest::tempPath("channel.avi");
    // Expected back as 30000/1001, about 29.97003, and not as the literal 2997/100.
    job.frameRate = 29.97;
    // A row of 21 RGB pixels takes 63 bytes, not a multiple of 4, so mishandled row padding would
    // show; unequal sides would reveal swapped dimensions.
    job.width = 21;
    job.height = 13;
    job.frames = videotest::patternFrames(12, job.height, job.width, 3, VIDEO_UINT8);
    const ChannelWrite result = writeThroughChannel(job);
    ASSERT_TRUE(result.errors.empty()) << result.errors.front();
    auto probed = videotest::probe(job.file);
    EXPECT_EQ(probed["nb_read_frames"], "12");
    EXPECT_EQ(probed["r_frame_rate"], "30000/1001");
    const auto decoded = videotest::referenceFrames(job.file, "rgb24", job.width, job.height);
    ASSERT_EQ(decoded.size(), 12u);
    for (std::size_t k = 0; k < decoded.size(); ++k)
        EXPECT_TRUE(decoded[k].data == videotest::joinPlanes(job.frames[k])) << "frame " << k;
}

TEST(ChannelTest, DeviceErrorsArriveAsMessageEvents) {
    videotest::WriteJob job;
    job.file = videotest::tempPath("norate.mp4");
    // The rate of zero is what the device must reject. The error has to arrive through the
    // handler: an exception out of the channel calls would fail the test.
    job.frameRate = 0;
    job.width = 8;
    job.height = 8;
    job.frames = videotest::patternFrames(1, 8, 8, 3, VIDEO_UINT8);
    const ChannelWrite result = writeThroughChannel(job);
    // Fatal, because front() on an empty vector is undefined.
    ASSERT_FALSE(result.errors.empty());
    EXPECT_EQ(result.errors.front(), "vmm:videodevice:invalidFrameRate");
}

}  // namespace
