// 16 threads, each with one reader and one writer of its own files, all at
// once, for several rounds. Four audio threads' plug-ins fail with an error
// key of its own; the others must see no error at all, and what they read and
// write must be exact. Run under ThreadSanitizer too.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MediaFiles.hpp"
#include "ReliabilitySupport.hpp"
#include "vennet/multimedia.hpp"

namespace vm = vennet::multimedia;
using namespace reliability;
namespace fs = std::filesystem;

namespace {

// The failure tables are indexed by (k / 4) % 4, so with 16 threads each of the four failing ones
// gets an entry of its own. With more, thread 18 would share entry 0 with thread 2.
constexpr int THREADS = 16;
constexpr int ROUNDS = 5;

// An audio key and its table message for each failing thread, all different.
struct Failure {
    const char* key;
    const char* message;
};
// Messages are compared whole with what() of the caught exception, so wording, spacing and
// punctuation must match the library's text exactly. One index picks from both tables: thread 6
// gets entry 1, FileCorrupt for reading and UnsupportedBitRate for writing.
const Failure READ_FAILURES[] = {
    {"ReadFailed", "Unable to read the file."},
    {"FileCorrupt", "Unable to read the file. The file appears to be corrupt."},
    {"NoAudio", "File does not contain any audio."},
    {"CodecNotFound", "The codec required to read this file is not available on you system."},
};
const Failure WRITE_FAILURES[] = {
    {"WavSizeLimit", "Exceeded the 4GB file size limit imposed by the WAV format."},
    {"UnsupportedBitRate", "Unsupported Bit Rate value."},
    {"FilePermissionDenied", "Could not open the file.  Permission denied."},
    {"MetadataReadFailed", "Failed to read metadata from the file."},
};

// Each worker fills one of these without touching gtest; the main thread checks it after the join.
struct Outcome {
    std::string readError, writeError;  // "name|what" of the first exception, "" for none
    bool readExact = false;
    std::size_t readCount = 0;
};

std::string describe(const vm::Exception& e) { return std::string(e.name()) + "|" + e.what(); }

class Concurrency : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Set before any worker starts and only read until teardown, so the threads can share the
        // pointer without a lock. The inputs are written once and serve every round.
        folder = new std::string(makeTempFolder("concurrency"));
        for (int k = 0; k < THREADS; ++k) {
            if (k % 2 == 0) writeAudioFile(input(k), audioFrames(k), 2);
            else writeVideoFile(input(k), MMFILE_UNCOMPRESSED_AVI, videoFrames(k));
        }
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        // The error_code overload reports failure through its argument instead of throwing, so a
        // file that can't be deleted doesn't disturb the result.
        fs::remove_all(*folder, ignored);
        delete folder;
    }
    static bool failing(int k) { return k % 4 == 2; }  // audio threads 2, 6, 10, 14
    // Every audio thread has a different length, so a count taken from another thread's file shows
    // up. For the exact readers none is a multiple of 2048 (thread 0 has 15000), so the end of the
    // input falls inside a block.
    static std::size_t audioFrames(int k) { return 15000 + 997 * static_cast<std::size_t>(k); }
    static std::size_t videoFrames(int k) { return 4 + static_cast<std::size_t>(k % 5); }
    static std::string input(int k) { return *folder + "/in" + std::to_string(k) + (k % 2 == 0 ? ".wav" : ".avi"); }
    // The round is part of the name, so no round meets an output left by an earlier one.
    static std::string output(int k, int round) {
        return *folder + "/out" + std::to_string(k) + "-" + std::to_string(round) + (k % 2 == 0 ? ".wav" : ".avi");
    }

    // Thread k, even: audio. Reads its WAV block by block, writing a block of its own after each.
    static Outcome audioThread(int k, int round) {
        Outcome o;
        const std::string out = output(k, round);
        std::string readPath = input(k);
        const char* device = AUDIO_DEVICE;
        const char* converter = AUDIO_CONVERTER;
        const char* filter = AUDIO_FILTER;
        if (failing(k)) {
            const Failure& r = READ_FAILURES[(k / 4) % 4];
            readPath = *folder + "/script" + std::to_string(k) + "-" + std::to_string(round) + ".wav";
            // The temporary stream is destroyed at the end of the statement, which flushes and
            // closes the script before the reader opens it. Three records of 1000 give the limit
            // of 3000 that the test body checks.
            std::ofstream(readPath) << "repeat 3 record audio 1000 2 4\npause 200\nerror vmm:audiodevice:" << r.key << "\n";
            std::ofstream(out + ".script") << "error vmm:audiodevice:" << WRITE_FAILURES[(k / 4) % 4].key << " at-record 2\n";
            device = TEST_DEVICE;
            converter = TEST_CONVERTER;
            filter = TEST_FILTER;
        }
        std::size_t read = 0, written = 0;
        bool exact = true;
        try {
            vm::fmmfb2audioreader reader(u16(readPath), device, converter, 0);
            vm::tmmfb2audiowriter writer(u16(out), device, converter, filter);
            writer.setSampleRate(44100);
            writer.setNumChannels(2);
            writer.setInputDataType(AUDIO_INT16);
            // File and input data type are the same here, so the samples can be compared exactly
            // when the file is read back.
            if (!failing(k)) writer.setFileDataType(AUDIO_INT16);
            reader.open();
            writer.open();
            // Reading and writing take turns, and each side carries on after the other has
            // finished or failed. That way a failing thread can collect both its errors.
            for (;;) {
                // Reset on every pass: once reading has failed no buffer is fetched, and delete[]
                // on null does nothing.
                unsigned char* samples = nullptr;
                std::size_t n = 0;
                if (o.readError.empty()) {
                    try {
                        n = reader.readAudio(&samples, 2048);
                    } catch (const vm::Exception& e) {
                        o.readError = describe(e);
                    }
                }
                // Samples are interleaved, so channel c of frame i is at i * 2 + c. Failing
                // threads skip the comparison, as their data comes from the script and not from
                // the sampleAt pattern.
                const auto* s = reinterpret_cast<const std::int16_t*>(samples);
                for (std::size_t i = 0; i < n && !failing(k); ++i)
                    for (std::size_t c = 0; c < 2; ++c)
                        if (s[i * 2 + c] != sampleAt(read + i, c)) exact = false;
                delete[] samples;
                // Added only after the comparison, which needs the count of earlier frames as its
                // offset.
                read += n;
                // Only whole blocks are written, so the last one passes the input's length: thread
                // 0 stops after 8 blocks, at 16384 frames for an input of 15000.
                if (o.writeError.empty() && written < audioFrames(k)) {
                    const std::vector<std::int16_t> block = planarBlock(written, 2048, 2);
                    try {
                        writer.writeAudio(reinterpret_cast<const unsigned char*>(block.data()), 2048, AUDIO_INT16);
                        written += 2048;
                    } catch (const vm::Exception& e) {
                        o.writeError = describe(e);
                    }
                }
                // Leaves only when both sides are done, each by reaching its end or by recording
                // an error.
                if ((n == 0 || !o.readError.empty()) && (written >= audioFrames(k) || !o.writeError.empty())) break;
            }
            // A write error may first appear on closing. Catching it here files it under
            // writeError and still lets the reader be closed.
            try {
                writer.close();
            } catch (const vm::Exception& e) {
                if (o.writeError.empty()) o.writeError = describe(e);
            }
            reader.close();
        } catch (const vm::Exception& e) {
            // Also receives errors from constructing, setting up or opening the writer, so a
            // non-empty readError doesn't always come from reading.
            if (o.readError.empty()) o.readError = describe(e);
        }
        // Set outside the try block, so the counts up to an exception are kept.
        o.readCount = read;
        o.readExact = exact;
        return o;
    }

    // Thread k, odd: video. Reads its AVI frame by frame, writing a frame of its own after each.
    static Outcome videoThread(int k, int round) {
        Outcome o;
        const std::size_t plane = VIDEO_WIDTH * VIDEO_HEIGHT;
        std::vector<unsigned char> frame(3 * plane), planes(3 * plane);
        bool exact = true;
        std::size_t read = 0;
        try {
            vm::fmmfb2videoreader reader(u16(input(k)), VIDEO_DEVICE, VIDEO_CONVERTER, 0);
            vm::tmmfb2videowriter writer(u16(output(k, round)), VIDEO_DEVICE, VIDEO_CONVERTER, VIDEO_FILTER);
            writer.setWidth(VIDEO_WIDTH);
            writer.setHeight(VIDEO_HEIGHT);
            writer.setVideoDataType(VIDEO_UINT8);
            writer.setFourCC(FOURCC_RAW_3_PLANES);
            writer.setFileType(MMFILE_UNCOMPRESSED_AVI);
            writer.setFrameRate(25);
            reader.open();
            writer.open();
            while (reader.readVideo(frame.data(), 1) == 1) {
                // Every byte of a frame has the same value, derived from the frame's index, so a
                // lost, repeated or foreign frame shows up whatever the pixel layout.
                for (unsigned char v : frame)
                    if (v != frameValue(read)) exact = false;
                std::fill(planes.begin(), planes.end(), frameValue(read));
                // The three planes lie one after another in a single buffer, each plane bytes
                // long.
                writer.writeVideo(planes.data(), planes.data() + plane, planes.data() + 2 * plane);
                ++read;
            }
            writer.close();
            reader.close();
        } catch (const vm::Exception& e) {
            // Video threads record every error here, those of the writer included; writeError
            // stays empty.
            o.readError = describe(e);
        }
        o.readCount = read;
        o.readExact = exact;
        return o;
    }

    static std::string* folder;
};
std::string* Concurrency::folder = nullptr;

TEST_F(Concurrency, SixteenReadersAndWritersKeepTheirOwnDataAndErrors) {
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Sized before the threads start and never resized, so each thread can write its own
        // element without a lock.
        std::vector<Outcome> outcomes(THREADS);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int k = 0; k < THREADS; ++k) {
            // k is captured by value because the loop changes it; the rest by reference, which
            // holds because all threads are joined before those variables go out of scope.
            threads.emplace_back([&, k] {
                // Start together, so that the channels really overlap.
                ready.fetch_add(1);
                while (ready.load() < THREADS) std::this_thread::yield();
                outcomes[k] = k % 2 == 0 ? audioThread(k, round) : videoThread(k, round);
            });
        }
        // Joining also makes each thread's writes to its outcome visible here.
        for (std::thread& t : threads) t.join();

        for (int k = 0; k < THREADS; ++k) {
            SCOPED_TRACE("thread " + std::to_string(k));
            const Outcome& o = outcomes[k];
            if (failing(k)) {
                const Failure& r = READ_FAILURES[(k / 4) % 4];
                const Failure& w = WRITE_FAILURES[(k / 4) % 4];
                // Either the thread's own scripted message or the general one is accepted. Another
                // thread's message fails: thread 6 must not report thread 10's "File does not
                // contain any audio."
                EXPECT_TRUE(o.readError == std::string("AudioWrite|") + r.message ||
                            o.readError == "Unexpected|Unexpected exception occurred when reading data from the file")
                    << o.readError;
                // Whole records only; an error recorded before a read
                // starts drops what is still queued, so fewer on a slow machine.
                EXPECT_LE(o.readCount, 3000u);
                EXPECT_EQ(o.readCount % 1000, 0u);
                EXPECT_TRUE(o.writeError == std::string("AudioWrite|") + w.message ||
                            o.writeError == "Unexpected|Unexpected exception occurred when writing to the file")
                    << o.writeError;
                continue;
            }
            EXPECT_EQ(o.readError, "");
            EXPECT_EQ(o.writeError, "");
            EXPECT_TRUE(o.readExact);
            EXPECT_EQ(o.readCount, k % 2 == 0 ? audioFrames(k) : videoFrames(k));
        }
        // What the writers wrote, read back one at a time.
        for (int k = 0; k < THREADS; ++k) {
            if (failing(k)) continue;
            SCOPED_TRACE("output of thread " + std::to_string(k));
            const std::string out = output(k, round);
            if (k % 2 == 0) {
                vm::fmmfb2audioreader reader(u16(out), AUDIO_DEVICE, AUDIO_CONVERTER, 0);
                reader.open();
                std::size_t frames = 0, wrong = 0;
                unsigned char* samples = nullptr;
                while (std::size_t n = reader.readAudio(&samples, 65536)) {
                    const auto* s = reinterpret_cast<const std::int16_t*>(samples);
                    for (std::size_t i = 0; i < n; ++i)
                        for (std::size_t c = 0; c < 2; ++c) wrong += s[i * 2 + c] != sampleAt(frames + i, c);
                    frames += n;
                    delete[] samples;
                    samples = nullptr;
                }
                // Whole blocks of 2048 until the reader's input ran out.
                EXPECT_EQ(frames, (audioFrames(k) + 2047) / 2048 * 2048);
                EXPECT_EQ(wrong, 0u);
            } else {
                vm::fmmfb2videoreader reader(u16(out), VIDEO_DEVICE, VIDEO_CONVERTER, 0);
                reader.open();
                std::vector<unsigned char> frame(3 * VIDEO_WIDTH * VIDEO_HEIGHT);
                std::size_t frames = 0, wrong = 0;
                while (reader.readVideo(frame.data(), 1) == 1) {
                    for (unsigned char v : frame) wrong += v != frameValue(frames);
                    ++frames;
                }
                // The video writer adds one frame for each frame read, so its output is as long as
                // its input.
                EXPECT_EQ(frames, videoFrames(k));
                EXPECT_EQ(wrong, 0u);
            }
            // The reader belongs to the branch above and is already destroyed when the file is
            // removed. Files of failing threads stay until the suite's teardown.
            fs::remove(out);
        }
    }
}

}  // namespace
