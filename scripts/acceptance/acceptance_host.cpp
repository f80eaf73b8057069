// A host program built only against the installed headers and library, for
// the long acceptance runs of run.sh. Each command does one job end to end
// and prints one line of "key=value" results; the exit status is 0 only when
// every comparison it makes holds.
//
//   host PLUGINDIR read-audio FILE CHANNELS SAMPLEBYTES REFERENCE-COMMAND
//   host PLUGINDIR read-video FILE WIDTH HEIGHT
//   host PLUGINDIR count-audio FILE CHANNELS SAMPLEBYTES
//   host PLUGINDIR write-audio FILE SECONDS RATE CHANNELS INPUTTYPE FILETYPE [REFERENCE-COMMAND]
//   host PLUGINDIR write-video FILE FILETYPE METHOD FRAMES WIDTH HEIGHT RATE MINPSNR [uint8|uint16]
//
// The reference commands write raw samples to standard output (sox or ffmpeg);
// video references are ffmpeg decodes run by the host itself.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <vennet/multimedia.hpp>

using namespace vennet::multimedia;

namespace {

// Set once by main before a command runs; plugin() reads it at each call, so no reader or writer
// may be built earlier.
std::string pluginDir;
std::string plugin(const char* name) { return pluginDir + "/" + name + ".so"; }
// Widens byte by byte with no UTF-8 decoding, so only ASCII paths keep their text.
std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The high-water mark of this process alone: it never falls during a run, and the decoders started
// through Pipe are not in it. Linux gives ru_maxrss in KiB.
long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

/** An outside decoder's standard output, read as it comes. */
class Pipe {
public:
    // popen hands the command to the shell, so a reference may itself be a pipeline. If popen
    // fails, file is null and read() returns 0, which callers see as a stream that ended at once.
    explicit Pipe(const std::string& command) : file(popen(command.c_str(), "r")) {}
    ~Pipe() {
        // pclose closes our end before it waits for the child, so a command with output left meets
        // a broken pipe instead of blocking the wait. Its exit status is dropped; a failed decoder
        // shows only through missing output.
        if (file) pclose(file);
    }
    /** Reads exactly `n` bytes unless the stream ends; returns the bytes read. */
    std::size_t read(unsigned char* into, std::size_t n) { return file ? std::fread(into, 1, n, file) : 0; }
    // A copy would close the same FILE twice.
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

private:
    FILE* file;
};

// Walks the reader and the reference in lockstep, with the reader setting the pace: each block it
// returns decides how many bytes are taken from the pipe. The channel count and sample size must
// match the file, as they turn sample counts into bytes.
int readAudio(const std::string& path, std::size_t channels, std::size_t sampleBytes, const std::string& reference) {
    const auto start = std::chrono::steady_clock::now();
    fmmfb2audioreader reader(u16(path), plugin("vmm_audiodevice").c_str(), plugin("vmm_audioconverter").c_str(), 0);
    reader.open();
    Pipe ref(reference);
    std::uint64_t samples = 0, differing = 0;
    std::vector<unsigned char> expected;
    for (;;) {
        unsigned char* block = nullptr;
        const std::size_t n = reader.readAudio(&block, 65536);
        // The reader hands over an array the caller must free. Taking ownership before the end
        // test frees it on every way out of the loop body.
        std::unique_ptr<unsigned char[]> owned(block);
        if (n == 0) break;
        // n counts samples per channel: 65536 samples of 2 channels at 2 bytes are 262144 bytes.
        const std::size_t bytes = n * channels * sampleBytes;
        expected.resize(bytes);
        const std::size_t got = ref.read(expected.data(), bytes);
        // The length is tested first because a short read leaves old bytes in the tail of
        // expected. The count is of blocks, not samples, so once the reference runs dry each
        // further block adds one.
        if (got != bytes || std::memcmp(block, expected.data(), bytes) != 0) ++differing;
        samples += n;
    }
    reader.close();
    unsigned char extra;
    // The loop stops at the reader's end, so a file read too short would match as far as it went;
    // one more byte from the reference gives that away.
    const bool referenceLonger = ref.read(&extra, 1) == 1;
    std::printf("samples=%llu differing_blocks=%llu reference_longer=%d seconds=%.2f peak_rss_kib=%ld\n",
                static_cast<unsigned long long>(samples), static_cast<unsigned long long>(differing),
                referenceLonger ? 1 : 0, seconds(start), peakRssKiB());
    // Without samples > 0, an empty read against a reference that never started would pass as
    // equal.
    return differing == 0 && !referenceLonger && samples > 0 ? 0 : 1;
}

int countAudio(const std::string& path, std::size_t channels, std::size_t sampleBytes) {
    const auto start = std::chrono::steady_clock::now();
    fmmfb2audioreader reader(u16(path), plugin("vmm_audiodevice").c_str(), plugin("vmm_audioconverter").c_str(), 0);
    reader.open();
    std::uint64_t samples = 0;
    for (;;) {
        unsigned char* block = nullptr;
        const std::size_t n = reader.readAudio(&block, 65536);
        std::unique_ptr<unsigned char[]> owned(block);
        if (n == 0) break;
        samples += n;
    }
    reader.close();
    (void)channels;
    (void)sampleBytes;
    // Only the bare count goes to standard output, so a script can capture it as a number; the
    // timing goes to standard error.
    std::printf("%llu\n", static_cast<unsigned long long>(samples));
    std::fprintf(stderr, "read in %.2f s, peak RSS %ld KiB\n", seconds(start), peakRssKiB());
    return 0;
}

/** ffmpeg's packed RGB (R, G, B side by side, row by row) to the reader's column planes R, G, B. */
void rgb24ToColumn(const unsigned char* rgb, std::size_t h, std::size_t w, unsigned char* out) {
    // Each plane is stored column by column. With h=2 and w=3, green (b=1) of row 1, column 2
    // comes from rgb[3*(1*3+2)+1] = rgb[16] and goes to out[1+2*(2+3*1)] = out[11].
    for (std::size_t b = 0; b < 3; ++b)
        for (std::size_t c = 0; c < w; ++c)
            for (std::size_t r = 0; r < h; ++r) out[r + h * (c + w * b)] = rgb[3 * (r * w + c) + b];
}

int readVideo(const std::string& path, std::size_t width, std::size_t height) {
    const auto start = std::chrono::steady_clock::now();
    fmmfb2videoreader reader(u16(path), plugin("vmm_videodevice").c_str(), plugin("vmm_videoconverter").c_str(), 0);
    reader.open();
    // Passthrough keeps ffmpeg from repeating or dropping frames to even out the rate; either
    // would pair every later frame with the wrong one.
    Pipe ref("ffmpeg -v error -i '" + path + "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
    // The buffers are sized from the command line, not from the file, so width and height must be
    // the real ones.
    const std::size_t bytes = width * height * 3;
    std::vector<unsigned char> frame(bytes), raw(bytes), expected(bytes);
    std::uint64_t frames = 0, differing = 0;
    while (!reader.isEndOfStream() && reader.readVideo(frame.data(), 1) == 1) {
        if (ref.read(raw.data(), bytes) != bytes) {
            ++differing;
        } else {
            rgb24ToColumn(raw.data(), height, width, expected.data());
            // Every byte must agree; there is no tolerance here, unlike the PSNR limit of
            // writeVideo.
            if (frame != expected) ++differing;
        }
        ++frames;
    }
    reader.close();
    unsigned char extra;
    const bool referenceLonger = ref.read(&extra, 1) == 1;
    std::printf("frames=%llu differing_frames=%llu reference_longer=%d seconds=%.2f peak_rss_kib=%ld\n",
                static_cast<unsigned long long>(frames), static_cast<unsigned long long>(differing),
                referenceLonger ? 1 : 0, seconds(start), peakRssKiB());
    return differing == 0 && !referenceLonger && frames > 0 ? 0 : 1;
}

AudioDataType audioType(const std::string& name) {
    // Tries the library's own name for each value from 0 to 10. A type numbered higher would not
    // be found, and an unknown name gives AUDIO_UNSPECIFIED rather than an error.
    for (int t = 0; t <= 10; ++t)
        if (audioDataTypeName(static_cast<AudioDataType>(t)) == name) return static_cast<AudioDataType>(t);
    return AUDIO_UNSPECIFIED;
}

/**
 * Second `s` of the test signal, planar, in `type` (int24 or int16: integer
 * sines with noise; single: half-scale sines). The same call gives the same
 * bytes, so a round trip can be checked without keeping 10 minutes around.
 */
std::vector<unsigned char> signalSecond(std::size_t s, std::size_t rate, std::size_t channels, AudioDataType type) {
    const std::size_t size = AUDIO_SAMPLE_SIZE[type];
    std::vector<unsigned char> out(rate * channels * size);
    // Seeded from s alone, so any second can be made without the ones before it. For s=2 the seed
    // is 15839.
    std::uint32_t noise = static_cast<std::uint32_t>(s * 7919 + 1);
    for (std::size_t c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < rate; ++i) {
            // Time counts from the start of the signal, not of the second, so the sines run on
            // unbroken across blocks: s=2, i=24000 at 48000 Hz is 2.5.
            const double t = double(s * rate + i) / double(rate);
            // Unsigned arithmetic wraps modulo 2^32 by definition, which keeps the sequence the
            // same on every run.
            noise = noise * 1664525u + 1013904223u;
            // Each channel has its own pitch, 330 Hz, 660 Hz and so on, so swapped channels cannot
            // compare equal.
            const double x = 0.5 * std::sin(2 * M_PI * 330.0 * double(c + 1) * t);
            unsigned char* p = &out[(c * rate + i) * size];
            if (type == AUDIO_SINGLE) {
                const float f = static_cast<float>(x);
                std::memcpy(p, &f, 4);
            } else {
                const int bits = type == AUDIO_INT24 ? 24 : 16;
                const double full = double(1 << (bits - 1));
                // The top 24 bits of noise become a value from -0.5 up to 0.5, scaled to a tenth
                // either way. With the half-scale sine the sum stays within 0.6 of full scale, so
                // the conversion below cannot overflow.
                const double noisy = x + 0.2 * (double(noise >> 8) / double(1 << 24) - 0.5);
                const std::int32_t v = static_cast<std::int32_t>(std::floor(noisy * full));
                // Writes the low byte first, in two's complement: at 16 bits, -2 becomes FE FF,
                // and 8192 (a quarter of full scale) becomes 00 20.
                for (std::size_t b = 0; b < size; ++b) p[b] = static_cast<unsigned char>(std::uint32_t(v) >> (8 * b));
            }
        }
    return out;
}

/** Planar to interleaved, same type. */
std::vector<unsigned char> interleave(const std::vector<unsigned char>& planar, std::size_t n, std::size_t channels,
                                      std::size_t size) {
    std::vector<unsigned char> out(planar.size());
    for (std::size_t c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < n; ++i) std::memcpy(&out[(i * channels + c) * size], &planar[(c * n + i) * size], size);
    // With n=4 and 2 channels, sample 2 of channel 1 moves from planar index 1*4+2 = 6 to
    // interleaved index 2*2+1 = 5.
    return out;
}

int writeAudio(const std::string& path, std::size_t secs, std::size_t rate, std::size_t channels,
               const std::string& inputName, const std::string& fileName, const std::string& reference) {
    const AudioDataType input = audioType(inputName);
    // "-" leaves the stored type unspecified; main also passes it when the argument is absent.
    const AudioDataType stored = fileName == "-" ? AUDIO_UNSPECIFIED : audioType(fileName);
    auto start = std::chrono::steady_clock::now();
    {
        // The inner scope destroys the writer before the file is opened again for the round trip.
        tmmfb2audiowriter writer(u16(path), plugin("vmm_audiodevice").c_str(), plugin("vmm_audioconverter").c_str(),
                                 plugin("vmm_audiofilter").c_str());
        writer.setSampleRate(rate);
        writer.setNumChannels(channels);
        writer.setInputDataType(input);
        writer.setFileDataType(stored);
        writer.open();
        for (std::size_t s = 0; s < secs; ++s) {
            const std::vector<unsigned char> block = signalSecond(s, rate, channels, input);
            writer.writeAudio(block.data(), rate, input);
        }
        writer.close();
    }
    // Includes making the signal and closing the file, not just the write calls.
    const double writeSeconds = seconds(start);
    if (reference.empty()) {
        std::printf("write_seconds=%.2f peak_rss_kib=%ld\n", writeSeconds, peakRssKiB());
        return 0;
    }
    // Round trip: our reader and the outside decoder against the signal, which
    // the file stores in the input's type.
    start = std::chrono::steady_clock::now();
    const std::size_t size = AUDIO_SAMPLE_SIZE[input];
    fmmfb2audioreader reader(u16(path), plugin("vmm_audiodevice").c_str(), plugin("vmm_audioconverter").c_str(), 0);
    reader.open();
    Pipe ref(reference);
    std::uint64_t samples = 0, oursDiffer = 0, outsideDiffer = 0;
    // The reader's blocks do not line up with seconds, so pending carries the rest over. At 48000
    // Hz, a full block of 65536 samples covers second 0 and leaves 17536 for second 1.
    std::vector<unsigned char> pending, outside(rate * channels * size);
    for (std::size_t s = 0; s < secs; ++s) {
        const std::vector<unsigned char> expected = interleave(signalSecond(s, rate, channels, input), rate, channels, size);
        while (pending.size() < expected.size()) {
            unsigned char* block = nullptr;
            const std::size_t n = reader.readAudio(&block, 65536);
            std::unique_ptr<unsigned char[]> owned(block);
            if (n == 0) break;
            pending.insert(pending.end(), block, block + n * channels * size);
            samples += n;
        }
        // The size test must come first: after an early end pending is shorter than expected, and
        // memcmp would read beyond it.
        if (pending.size() < expected.size() || std::memcmp(pending.data(), expected.data(), expected.size()) != 0)
            ++oursDiffer;
        // Drops one second's worth whether or not it matched, so a wrong second does not shift the
        // comparison of the next.
        pending.erase(pending.begin(), pending.begin() + long(std::min(pending.size(), expected.size())));
        if (ref.read(outside.data(), outside.size()) != outside.size() || outside != expected) ++outsideDiffer;
    }
    for (;;) {  // nothing may follow the signal
        unsigned char* block = nullptr;
        const std::size_t n = reader.readAudio(&block, 65536);
        std::unique_ptr<unsigned char[]> owned(block);
        if (n == 0) break;
        samples += n;
        ++oursDiffer;
    }
    reader.close();
    unsigned char extra;
    if (ref.read(&extra, 1) == 1) ++outsideDiffer;
    std::printf(
        "write_seconds=%.2f read_seconds=%.2f samples_read=%llu ours_differing_seconds=%llu "
        "outside_differing_seconds=%llu peak_rss_kib=%ld\n",
        writeSeconds, seconds(start), static_cast<unsigned long long>(samples),
        static_cast<unsigned long long>(oursDiffer), static_cast<unsigned long long>(outsideDiffer), peakRssKiB());
    // Samples left in pending after the last second raise no difference count; the total against
    // secs * rate catches them.
    return oursDiffer == 0 && outsideDiffer == 0 && samples == secs * rate ? 0 : 1;
}

/**
 * Frame k, three column planes R, G, B: smooth, moving, moderate colour. As
 * 16 bits the low byte carries detail of its own, which an 8-bit path loses.
 */
template <class T>
std::vector<T> videoFrame(std::size_t k, std::size_t w, std::size_t h) {
    std::vector<T> f(w * h * 3);
    for (std::size_t b = 0; b < 3; ++b)
        for (std::size_t c = 0; c < w; ++c)
            for (std::size_t r = 0; r < h; ++r) {
                // The terms keep v between 23 and 233, so no value clips in 8 bits. The 2.1 * b
                // phase makes the three planes differ, so swapped planes lower the PSNR.
                const double v = 128 + 80 * std::sin((double(c) + 5.0 * double(k)) / 40.0) *
                                           std::cos((double(r) - 3.0 * double(k)) / 30.0) +
                                 25 * std::sin(double(c + r + k) / 60.0 + 2.1 * double(b));
                const long v8 = std::lround(v);
                // For example v8=100 at r=1, c=2, k=0, b=0 has low byte 7+26 = 33, giving 25600+33
                // = 25633 in 16 bits.
                f[r + h * (c + w * b)] = sizeof(T) == 1 ? T(v8) : T((v8 << 8) | ((r * 7 + c * 13 + k * 3 + b) & 255));
            }
    return f;
}

template <class T>
double psnr(const T* a, const T* b, std::size_t n) {
    const double peak = sizeof(T) == 1 ? 255.0 : 65535.0;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
    // Equal inputs would divide by zero; infinity passes any finite limit instead. As a scale,
    // 8-bit data off by 1 everywhere gives 10*log10(255*255), about 48.13 dB.
    return sum == 0 ? INFINITY : 10 * std::log10(peak * peak * double(n) / sum);
}

// Writes generated frames, then makes each one again to measure two decodes of the file against
// it. T sets the depth throughout: the writer's data type, ffmpeg's pixel format and the PSNR
// peak.
template <class T>
int writeVideo(const std::string& path, int fileType, const std::string& method, std::size_t frames, std::size_t w,
               std::size_t h, double rate, double minPsnr) {
    const std::size_t elements = w * h * 3;
    auto start = std::chrono::steady_clock::now();
    double generating = 0;
    {
        tmmfb2videowriter writer(u16(path), plugin("vmm_videodevice").c_str(), plugin("vmm_videoconverter").c_str(),
                                 plugin("vmm_videofilter").c_str());
        writer.setWidth(w);
        writer.setHeight(h);
        writer.setFrameRate(rate);
        writer.setFourCC(FOURCC_RAW_3_PLANES);
        writer.setVideoDataType(sizeof(T) == 1 ? VIDEO_UINT8 : VIDEO_UINT16);
        writer.setFileType(static_cast<MMFileType>(fileType));
        writer.setCompressionMethod(method);
        writer.open();
        for (std::size_t k = 0; k < frames; ++k) {
            const auto before = std::chrono::steady_clock::now();
            const std::vector<T> f = videoFrame<T>(k, w, h);
            generating += seconds(before);
            const auto* planes = reinterpret_cast<const unsigned char*>(f.data());
            // In bytes, not elements: 1920x1080 at 16 bits is 4147200 per plane, and videoFrame
            // lays the planes end to end as R, G, B.
            const std::size_t plane = w * h * sizeof(T);
            writer.writeVideo(planes, planes + plane, planes + 2 * plane);
        }
        writer.close();
    }
    // The plug-ins encode on their own threads while the next frame is made,
    // so the wall time includes making the frames; that share is told apart.
    const double writeSeconds = seconds(start);
    // Taken before verification starts, because the peak only rises and would then include the
    // decoding buffers.
    const long writeRss = peakRssKiB();
    start = std::chrono::steady_clock::now();
    // ffmpeg's decode (interleaved, row by row) and our reader, both against the input.
    Pipe ref("ffmpeg -v error -i '" + path + "' -fps_mode passthrough -f rawvideo -pix_fmt " +
             (sizeof(T) == 1 ? "rgb24" : "rgb48le") + " -");
    fmmfb2videoreader reader(u16(path), plugin("vmm_videodevice").c_str(), plugin("vmm_videoconverter").c_str(), 0);
    reader.open();
    std::vector<T> ours(elements), raw(elements), outside(elements);
    // Stays infinite if no frame is decoded; the frame counts in the final test make that case
    // fail.
    double worstOutside = INFINITY, worstOurs = INFINITY;
    std::size_t oursFrames = 0, outsideFrames = 0;
    const std::size_t bytes = elements * sizeof(T);
    for (std::size_t k = 0; k < frames; ++k) {
        const std::vector<T> input = videoFrame<T>(k, w, h);
        // The bytes land directly in elements of T, so 16-bit samples rely on a little-endian
        // host, matching rgb48le.
        if (ref.read(reinterpret_cast<unsigned char*>(raw.data()), bytes) == bytes) {
            ++outsideFrames;
            for (std::size_t r = 0; r < h; ++r)
                for (std::size_t c = 0; c < w; ++c)
                    for (std::size_t b = 0; b < 3; ++b) outside[r + h * (c + w * b)] = raw[(r * w + c) * 3 + b];
            worstOutside = std::min(worstOutside, psnr(outside.data(), input.data(), elements));
        }
        // Frames are paired by position: one lost in the middle sets all later ones against the
        // wrong input and pulls the minimum down.
        if (!reader.isEndOfStream() && reader.readVideo(reinterpret_cast<unsigned char*>(ours.data()), 1) == 1) {
            ++oursFrames;
            worstOurs = std::min(worstOurs, psnr(ours.data(), input.data(), elements));
        }
    }
    // Counts frames beyond those written, so a file with extra ones fails the equality test; the
    // buffer is only scratch here.
    while (!reader.isEndOfStream() && reader.readVideo(reinterpret_cast<unsigned char*>(ours.data()), 1) == 1)
        ++oursFrames;
    reader.close();
    while (ref.read(reinterpret_cast<unsigned char*>(raw.data()), bytes) == bytes) ++outsideFrames;
    std::printf(
        "write_seconds=%.2f (making the frames: %.2f) write_peak_rss_kib=%ld verify_seconds=%.2f "
        "ffmpeg_frames=%zu our_frames=%zu ffmpeg_min_psnr=%.2f our_min_psnr=%.2f peak_rss_kib=%ld\n",
        writeSeconds, generating, writeRss, seconds(start), outsideFrames, oursFrames, worstOutside, worstOurs,
        peakRssKiB());
    // The worst single frame must reach the limit, so a few bad frames cannot hide in an average.
    return outsideFrames == frames && oursFrames == frames && worstOutside >= minPsnr && worstOurs >= minPsnr ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Status 2 means bad usage, apart from 1 for a failed comparison or a library exception.
    if (argc < 4) {
        std::fprintf(stderr, "usage: see the top of acceptance_host.cpp\n");
        return 2;
    }
    pluginDir = argv[1];
    const std::string command = argv[2];
    try {
        // argc includes the program name, the plug-in directory and the command, so four arguments
        // of its own make 7.
        if (command == "read-audio" && argc == 7)
            return readAudio(argv[3], std::stoul(argv[4]), std::stoul(argv[5]), argv[6]);
        if (command == "count-audio" && argc == 6)
            return countAudio(argv[3], std::stoul(argv[4]), std::stoul(argv[5]));
        if (command == "read-video" && argc == 6) return readVideo(argv[3], std::stoul(argv[4]), std::stoul(argv[5]));
        // These forms only write; the round trip needs a reference, and FILETYPE must then be
        // given too, as "-" if unspecified.
        if (command == "write-audio" && (argc == 8 || argc == 9))
            return writeAudio(argv[3], std::stoul(argv[4]), std::stoul(argv[5]), std::stoul(argv[6]), argv[7],
                              argc == 9 ? argv[8] : "-", "");
        if (command == "write-audio" && argc == 10)
            return writeAudio(argv[3], std::stoul(argv[4]), std::stoul(argv[5]), std::stoul(argv[6]), argv[7], argv[8],
                              argv[9]);
        if (command == "write-video" && (argc == 11 || argc == 12)) {
            // Only the exact word uint16 selects 16 bits; any other last argument runs the 8-bit
            // path.
            const bool deep = argc == 12 && std::string(argv[11]) == "uint16";
            return (deep ? writeVideo<std::uint16_t> : writeVideo<std::uint8_t>)(
                argv[3], std::stoi(argv[4]), argv[5], std::stoul(argv[6]), std::stoul(argv[7]), std::stoul(argv[8]),
                std::stod(argv[9]), std::stod(argv[10]));
        }
    } catch (const Exception& e) {
        // Goes to standard output, where a script looks for the result line.
        std::printf("exception=%s message=\"%s\"\n", e.name(), e.what());
        return 1;
    }
    std::fprintf(stderr, "bad arguments for %s\n", command.c_str());
    return 2;
}
