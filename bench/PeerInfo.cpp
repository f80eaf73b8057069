// Peer: the same information straight from the codec libraries: libsndfile
// for what it opens, FFmpeg (open and find the stream info) for MPEG-4.
#include <string>

#include <sndfile.h>
extern "C" {
#include <libavformat/avformat.h>
}

#include "BenchCommon.hpp"

// Picks the library by the file's suffix and adds rate, channel count and samples per channel of
// each file to one sum. The sum depends on every value read, and the count reported is the number
// of files named.
int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);  // quiet, as our plug-ins keep FFmpeg
    std::uint64_t sum = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        // The length test keeps size() - 4 from wrapping on short names. The match is
        // case-sensitive, so "a.M4A" goes to libsndfile.
        if (path.size() > 4 && path.compare(path.size() - 4, 4, ".m4a") == 0) {
            AVFormatContext* format = nullptr;
            if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) bench::fail("cannot open " + path);
            if (avformat_find_stream_info(format, nullptr) < 0) bench::fail("no stream info");
            const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
            if (index < 0) bench::fail("no audio");
            const AVStream* s = format->streams[index];
            // The duration counts ticks of the stream's time base and is converted to samples:
            // 2000 ticks of 1/1000 s at 44100 Hz give 88200.
            const std::uint64_t samples = static_cast<std::uint64_t>(
                av_rescale_q(s->duration, s->time_base, AVRational{1, s->codecpar->sample_rate}));
            sum += static_cast<std::uint64_t>(s->codecpar->sample_rate) +
                   static_cast<std::uint64_t>(s->codecpar->ch_layout.nb_channels) + samples;
            // Frees the context that avformat_open_input allocated for this file; the next one
            // starts again from a null pointer.
            avformat_close_input(&format);
        } else {
            // libsndfile wants the format field zero when it opens a file for reading, hence the
            // braces.
            SF_INFO info{};
            SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
            if (file == nullptr) bench::fail("cannot open " + path);
            sum += static_cast<std::uint64_t>(info.samplerate) + static_cast<std::uint64_t>(info.channels) +
                   static_cast<std::uint64_t>(info.frames);
            sf_close(file);
        }
    }
    bench::report("peer_info", static_cast<std::uint64_t>(argc - 1), sum);
    return 0;
}
