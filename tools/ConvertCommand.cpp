// vmm convert: audio to audio, video to video, and a video's sound track to audio.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vennet/multimedia.hpp>

#include "PipedInputs.hpp"
#include "Media.hpp"
#include "Progress.hpp"
#include "Samples.hpp"
#include "Support.hpp"

namespace mm = vennet::multimedia;

namespace vmm {

namespace {

constexpr std::size_t kBlockFrames = 65536;

bool isLossyAudio(const std::string& ext) {
    return ext == "ogg" || ext == "oga" || ext == "opus" || ext == "m4a" || ext == "mp4";
}

AudioOutputSettings audioSettings(const CommandLine& line, const std::string& ext) {
    AudioOutputSettings settings;
    if (line.has("type") && line.has("bits")) throw UsageError("give --type or --bits, not both");
    if (auto name = line.text("type")) {
        settings.fileType = audioTypeFromName(*name);
        if (!settings.fileType) throw UsageError("unknown sample type '" + *name + "'");
    }
    if (line.has("bits")) {
        settings.fileType = audioTypeFromBits(line.count("bits", 16, 8, 32));
        if (!settings.fileType) throw UsageError("--bits must be 8, 16, 24 or 32");
        // FLAC has no unsigned samples: its 8 bits are signed.
        if (ext == "flac" && *settings.fileType == AUDIO_UINT8) settings.fileType = AUDIO_INT8;
    }
    settings.bitRate = line.number("bitrate", 1.0, 1e7);
    settings.quality = line.number("quality", 0.0, 1.0);
    if (line.has("lossless") && isLossyAudio(ext)) throw UsageError("." + ext + " is a lossy format");
    if (line.has("lossy") && !isLossyAudio(ext))
        throw UsageError("." + ext + " has no lossy mode; choose ogg, opus, m4a or mp4");
    for (const char* videoOnly : {"frame-rate", "compression-ratio", "mjpeg", "codec"})
        if (line.has(videoOnly)) throw UsageError(std::string("--") + videoOnly + " applies to video only");
    return settings;
}

VideoOutputSettings videoSettings(const CommandLine& line, const std::string& ext) {
    VideoOutputSettings settings;
    for (const char* audioOnly : {"type", "bits", "bitrate"})
        if (line.has(audioOnly)) throw UsageError(std::string("--") + audioOnly + " applies to audio only");
    settings.quality = line.count("quality", settings.quality, 1, 100);
    settings.compressionRatio = line.count("compression-ratio", settings.compressionRatio, 2, 1000);
    if (line.has("lossless") && line.has("lossy")) throw UsageError("give --lossless or --lossy, not both");
    if (auto codec = line.text("codec")) {
        if (*codec != "mjpeg") throw UsageError("unknown codec '" + *codec + "' (only mjpeg is offered)");
        settings.mjpeg = true;
    }
    settings.mjpeg = settings.mjpeg || line.has("mjpeg");
    if (settings.mjpeg && ext != "avi") throw UsageError("Motion JPEG is written to .avi only");
    bool lossyFormat = ext == "mp4" || ext == "m4v" || settings.mjpeg;
    if (line.has("lossless") && lossyFormat) throw UsageError("this output is always lossy");
    settings.lossy = line.has("lossy");
    if (settings.lossy && ext == "avi" && !settings.mjpeg)
        throw UsageError("uncompressed .avi has no lossy mode; add --mjpeg or choose .mj2");
    if (line.has("compression-ratio") && !(ext == "mj2" && settings.lossy))
        throw UsageError("--compression-ratio applies to .mj2 with --lossy only");
    return settings;
}

// What a WAV or FLAC output stores when no type was asked for: the input's own
// stored type where the input has one (lossless sources), so that converting
// keeps every bit; the device's default (16-bit) otherwise.
std::optional<AudioDataType> keptFileType(const mm::AudioProperties& p, const std::string& ext) {
    if (!p.bitsPerSample || (ext != "wav" && ext != "flac")) return std::nullopt;
    bool floating = p.dataType && (*p.dataType == AUDIO_SINGLE || *p.dataType == AUDIO_DOUBLE);
    std::size_t bits = *p.bitsPerSample;
    if (ext == "flac") {
        // FLAC holds signed integers of at most 24 bits.
        if (floating || bits > 24) return AUDIO_INT24;
        return bits == 8 ? AUDIO_INT8 : audioTypeFromBits(bits);
    }
    if (floating) return bits > 32 ? AUDIO_DOUBLE : AUDIO_SINGLE;
    return audioTypeFromBits(bits);
}

// --start, --duration, --end in seconds: the part [start, end) of IN.
struct Trim {
    double start = 0;
    std::optional<double> end;
};

Trim trimOf(const CommandLine& line) {
    if (line.has("duration") && line.has("end")) throw UsageError("give --duration or --end, not both");
    Trim trim;
    trim.start = line.number("start", 0.0, 0.0, 1e9);
    if (auto duration = line.number("duration", 0.0, 1e9)) trim.end = trim.start + *duration;
    if (auto end = line.number("end", 0.0, 1e9)) {
        if (*end < trim.start) throw UsageError("--end comes before --start");
        trim.end = *end;
    }
    return trim;
}

// The output of a conversion that fails part way is removed: a part of the
// input that passes for all of it misleads more than no file. Made before
// the writer, so that the writer has finished with the file when it goes;
// armed once the writer has the file, so that a file the writer never
// opened stays as it was.
class UnfinishedOutput {
public:
    explicit UnfinishedOutput(std::string path) : path_(std::move(path)) {}
    UnfinishedOutput(const UnfinishedOutput&) = delete;
    UnfinishedOutput& operator=(const UnfinishedOutput&) = delete;
    ~UnfinishedOutput() {
        if (armed_ && std::remove(path_.c_str()) == 0)
            std::fprintf(stderr, "vmm convert: removed the unfinished '%s'\n", path_.c_str());
    }
    // Only a regular file: a pipe written into is the user's own, and
    // stays.
    void arm() { armed_ = isRegularFile(path_); }
    void finished() { armed_ = false; }

private:
    std::string path_;
    bool armed_ = false;
};

int convertAudio(const CommandLine& line, const std::string& in, const std::string& out,
                 const Plugins& plugins) {
    std::string ext = extensionOf(out);
    AudioOutputSettings settings = audioSettings(line, ext);
    AudioInput input(in, plugins);
    if (!settings.fileType) settings.fileType = keptFileType(input.properties, ext);
    if (input.sampleRate <= 0) throw MediaError("the audio device does not say the sample rate of '" + in + "'");
    // Whole samples: the one at or after each time.
    const Trim trim = trimOf(line);
    const auto sampleAt = [&](double seconds) { return static_cast<std::uint64_t>(std::ceil(seconds * input.sampleRate - 1e-9)); };
    const std::uint64_t first = sampleAt(trim.start);
    const std::optional<std::uint64_t> last = trim.end ? std::optional<std::uint64_t>(sampleAt(*trim.end)) : std::nullopt;
    UnfinishedOutput unfinished(out);
    auto writer = openAudioWriter(out, plugins, input.sampleRate, input.channels, input.type, settings);
    unfinished.arm();
    std::uint64_t total = input.properties.totalSamples.value_or(0);
    total = total > first ? total - first : 0;
    if (last) total = std::min(total, *last - first);
    Progress progress(!line.has("quiet"), total, "S");
    if (first != 0) input.seek(first);
    std::vector<unsigned char> block, planar;
    std::uint64_t done = 0;
    for (;;) {
        std::size_t want = kBlockFrames;
        if (last) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *last - first - done));
        if (want == 0) break;
        const std::size_t got = input.read(block, want);
        if (got == 0) break;
        planar.resize(block.size());
        interleavedToPlanar(block.data(), planar.data(), got, input.channels, input.sampleBytes);
        writer->writeAudio(planar.data(), got, input.type);
        done += got;
        progress.update(done);
    }
    input.close();
    writer->close();
    unfinished.finished();
    progress.finish();
    return EXIT_OK;
}

// Whether the audio device finds a sound track in the file.
bool hasSound(const std::string& path, const Plugins& plugins) {
    try {
        std::string device = plugins.audioDevice(), converter = plugins.audioConverter();
        auto p = mm::getAudioProperties(inputName(path), device.c_str(), converter.c_str());
        return p.numChannels && *p.numChannels > 0;
    } catch (const mm::Exception&) {
        return false;
    }
}

int convertVideo(const CommandLine& line, const std::string& in, const std::string& out,
                 const Plugins& plugins) {
    VideoOutputSettings settings = videoSettings(line, extensionOf(out));
    VideoInput input(in, plugins);
    settings.frameRate = line.number("frame-rate", input.properties.frameRate.value_or(0.0), 0.001, 1000.0);
    if (settings.frameRate <= 0)
        throw UsageError("the frame rate of '" + in + "' is unknown; give --frame-rate");
    if (hasSound(in, plugins)) {
        std::fprintf(stderr, "vmm convert: the sound track of '%s' is not written to '%s' "
                             "(the video writer carries pictures only)\n", in.c_str(), out.c_str());
    }
    // From the frame shown at the start to the last one that comes before the end.
    const Trim trim = trimOf(line);
    UnfinishedOutput unfinished(out);
    auto writer = openVideoWriter(out, plugins, input.width, input.height, input.bands, input.type, settings);
    unfinished.arm();
    Progress progress(!line.has("quiet"), trim.start > 0 || trim.end ? 0 : input.properties.numFrames.value_or(0), "f");
    if (trim.start > 0) input.seekTime(trim.start);
    std::vector<unsigned char> frame;
    std::uint64_t done = 0;
    while (input.read(frame)) {
        if (trim.end && std::isnan(input.frameTime()))
            throw MediaError("the frames of '" + in + "' carry no times to end the part by");
        if (trim.end && input.frameTime() >= *trim.end) break;
        writeFrame(*writer, frame.data(), input.width, input.height, input.bands, input.elementSize);
        progress.update(++done);
    }
    input.close();
    writer->close();
    unfinished.finished();
    progress.finish();
    return EXIT_OK;
}

// Whether the file has pictures: asked of the video device, so that an .mp4
// holding only sound converts as audio; audio-only extensions are not asked.
bool hasVideo(const std::string& path, const Plugins& plugins) {
    std::string ext = extensionOf(path);
    if (isAudioOutputExtension(ext) && !isVideoOutputExtension(ext)) return false;
    try {
        std::string device = plugins.videoDevice(), converter = plugins.videoConverter();
        auto p = mm::getVideoProperties(inputName(path), device.c_str(), converter.c_str());
        return p.width && *p.width > 0;
    } catch (const mm::Exception& e) {
        if (std::string(e.name()) == "InputFileNotFound") throw;
        return false;
    }
}

}  // namespace

int runConvert(const CommandLine& line) {
    expectPositional(line, 2, "IN and OUT");
    const std::string& in = line.positional[0];
    const std::string& out = line.positional[1];
    std::string outExt = extensionOf(out);
    bool audioOut = isAudioOutputExtension(outExt), videoOut = isVideoOutputExtension(outExt);
    if (!audioOut && !videoOut)
        throw UsageError("cannot tell the output format from '" + out +
                         "'; use .wav .flac .ogg .oga .opus .m4a .mp4 .avi .m4v or .mj2");
    // The writer would truncate the file while the reader is still on it.
    if (sameFile(in, out)) throw UsageError("IN and OUT are the same file");
    Plugins plugins = findPlugins(line);
    bool videoIn = hasVideo(in, plugins);
    if (videoOut && (videoIn || !audioOut)) {
        if (!videoIn) throw MediaError("'" + in + "' has no video to write to '" + out + "'");
        return convertVideo(line, in, out, plugins);
    }
    // Audio out: from an audio file, or the sound track of a video file.
    return convertAudio(line, in, out, plugins);
}

}  // namespace vmm
