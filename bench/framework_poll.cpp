// CPU cost of the library's polling loops against a slow device: the reader
// polls read() without sleeping, the writer polls getSpaceAvailable/write/
// getDataAvailable with a yield. The streams' short waits should keep the
// caller's thread far below one core while it waits.
//
// Build against a build tree (no CMake target; the bench folder has none):
//   g++ -std=c++17 -O2 -pthread bench/framework_poll.cpp -Iplatform/pellorcore/include -Iinclude \
//       -Lbuild-fw/platform/pellorcore -lpellorcore -Wl,-rpath,$PWD/build-fw/platform/pellorcore \
//       -DTEST_PLUGIN_DIR="\"$PWD/build-fw/test-plugins\"" -o /tmp/framework_poll
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/any.hpp>

#include "pellorcore/pellorcore.hpp"
#include "vennet/DataTypes.hpp"

namespace {

using Record = std::vector<boost::any>;

// Receives the channel's events and gives back each info object by calling release(). Messages go
// to stderr, which leaves stdout to the measurements.
class QuietHandler : public pellorcore::Channel::IEventHandler {
public:
    void onMessageEvent(pellorplugin::interfaces::IMessageInfo* info) override {
        // The identifier is read before release(), after which info must not be touched.
        std::fprintf(stderr, "message: %s\n", info->getIdentifier());
        info->release();
    }
    void onPropertyEvent(pellorplugin::interfaces::IPropertyInfo* info) override {
        if (info) info->release();
    }
    void onCustomEvent(pellorplugin::interfaces::ICustomInfo* info) override {
        if (info) info->release();
    }
    void onDeviceDoneEvent() override {}
    void onStateEvent(const char*) override {}
};

// Adds user and system time of the calling thread alone, so work done on other threads does not
// count. For example, 1 s 250000 us of user time and 500000 us of system time give 1.75.
double threadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Takes both start values when it is constructed, so it belongs directly before the loop it
// measures. report() must run on the same thread, or the two CPU readings would belong to
// different threads.
struct Measure {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = threadCpuSeconds();
    void report(const char* what) const {
        const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
        const double cpuSeconds = threadCpuSeconds() - cpu;
        std::printf("%-34s wall %.3f s, caller CPU %.3f s (%.1f%% of one core)\n", what, wallSeconds, cpuSeconds,
                    100.0 * cpuSeconds / wallSeconds);
    }
};

// The macro has to expand to a quoted string, which is why the build command escapes its quotes.
const std::string pluginDir = TEST_PLUGIN_DIR;

// Scripts a slow device, drains it through the input stream without sleeping, and measures what
// that polling costs this thread.
void readLoop(const std::string& dir, int records, int pauseMs) {
    const std::string script = dir + "/bench_read.wav";
    {
        // The enclosing block closes the file, so the whole script is on disk before the channel
        // is created. With 100 records and 10 ms it asks for pauses of 1000 ms in total.
        std::ofstream out(script);
        for (int i = 0; i < records; ++i) out << "record audio 1024 2 4\npause " << pauseMs << "\n";
    }
    pellorcore::Converter converter(pluginDir + "/test_converter.so");
    QuietHandler handler;
    pellorcore::Channel channel(pluginDir + "/test_device.so", converter, handler, 4096, 0);
    const boost::any name = std::u16string(script.begin(), script.end());
    // The map holds a pointer to name, not a copy, so name must stay alive while init() uses it.
    pellorcore::OptionMap init{{"Filename", const_cast<boost::any*>(&name)}}, results;
    channel.init(init, results);
    // The values that init() puts into results are heap objects which the caller deletes.
    for (auto& r : results) delete static_cast<boost::any*>(r.second);
    channel.open({});
    pellorcore::InputStream* input = channel.getInputStream();

    Measure measure;
    std::size_t total = 0;
    for (;;) {
        // As the reader does: poll without sleeping until data or the end.
        std::vector<void*> data;
        std::size_t n = 0;
        input->read(1024, data, n);
        for (void* element : data) {
            // Each element is a heap record whose first entry is a raw array. Deleting the record
            // would not free that array, so it goes first.
            auto* record = static_cast<Record*>(element);
            delete[] boost::any_cast<unsigned char*>((*record)[0]);
            delete record;
        }
        total += n;
        // An empty read alone only means that nothing has arrived yet. The loop ends when the
        // device is also done and no data is left in the stream.
        if (n == 0 && input->isDeviceDone() && input->getDataAvailable() == 0) break;
    }
    measure.report("read loop, device 1 record/10 ms");
    std::printf("  read %zu samples per channel\n", total);
    channel.close();
    channel.term();
}

// The counterpart for output: pushes records at a device slowed by a script named after the output
// file, and yields whenever the stream cannot take more.
void writeLoop(const std::string& dir, int records, int pauseMs) {
    const std::string output = dir + "/bench_write.wav";
    std::ofstream(output + ".script") << "pause " << pauseMs << "\n";
    pellorcore::Converter converter(pluginDir + "/test_converter.so");
    QuietHandler handler;
    pellorcore::Channel channel(pluginDir + "/test_device.so", converter, handler, 0, 2048);
    const boost::any name = std::u16string(output.begin(), output.end());
    pellorcore::OptionMap init{{"Filename", const_cast<boost::any*>(&name)}}, results;
    channel.init(init, results);
    for (auto& r : results) delete static_cast<boost::any*>(r.second);
    channel.open({});
    pellorcore::OutputStream* stream = channel.getOutputStream();

    // One record's samples: 1024 per channel, 2 channels, 2 bytes each, 4096 bytes in all. Every
    // record points at this same buffer, so it has to outlive the loop.
    std::vector<unsigned char> samples(1024 * 2 * 2, 7);
    Measure measure;
    for (int i = 0; i < records; ++i) {
        // The record lives on the stack for one pass, so the loop relies on write() being finished
        // with it once it returns non-zero.
        Record frame{samples.data(), std::size_t(1024), std::size_t(2), AUDIO_INT16};
        // As the writer does: wait for space with a yield, then write until taken.
        while (stream->getSpaceAvailable() == 0) std::this_thread::yield();
        std::vector<void*> data{&frame};
        while (stream->write(data) == 0) std::this_thread::yield();
    }
    while (stream->getDataAvailable() != 0) std::this_thread::yield();
    // Measured after the stream has drained, so the figure includes waiting for the records still
    // queued when the last write returned.
    measure.report("write loop, device 1 record/10 ms");
    channel.close();
    channel.term();
}

}  // namespace

// Uses the given directory, or /tmp, for the scripts. The labels printed by both loops state one
// record per 10 ms as fixed text, so they must change together with the last argument here.
int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    readLoop(dir, 100, 10);
    writeLoop(dir, 100, 10);
    return EXIT_SUCCESS;
}
