#pragma once
// What the audio device asks of a backend (libsndfile, FFmpeg), and the table
// that picks one from a file name's extension. Backends throw
// pellorplugin::PluginError with a key of the audio error table.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pellorplugin/Plugin.hpp"
#include "vennet/DataTypes.hpp"

namespace vmmaudiodevice {

/** Upper bound on channels we accept from a file header or a caller. */
inline constexpr std::size_t MAX_CHANNELS = 1024;

/** A backend could not recognise the file; the device may try another backend. */
class NotRecognised : public pellorplugin::PluginError {
public:
    using PluginError::PluginError;
};

/**
 * FFmpeg's module is missing or does not match the device: a file that needs
 * FFmpeg cannot be read or written ("CodecNotFound").
 */
class FfmpegUnavailable : public pellorplugin::PluginError {
public:
    using PluginError::PluginError;
};

/** What a reading backend learnt from the file; optional fields are unknown when empty. */
struct SourceInfo {
    double sampleRate = 0.0;
    std::size_t channels = 0;
    AudioDataType type = AUDIO_SINGLE;  ///< the type `read` delivers
    std::optional<double> bitsPerSample;
    std::optional<std::uint64_t> totalSamples;  ///< per channel
    /** False when `totalSamples` is an estimate (from the bit rate, or a header the stream may not keep). */
    bool totalExact = true;
    std::string fileFormat;
    std::string codec;
};

class AudioSource {
public:
    virtual ~AudioSource() = default;
    virtual const SourceInfo& info() const = 0;
    /**
     * True when `read` only copies stored samples out of the file (no
     * decoding, never waiting for data): the channel may then read on the
     * caller's thread.
     */
    virtual bool readsPlainSamples() const { return false; }
    /** Positions the next read at `frame` samples per channel from the start. */
    virtual void seek(std::uint64_t frame) = 0;
    /**
     * Up to `frames` interleaved frames of `info().type` into `out`; 0 at the
     * end. A damaged or short file throws instead of ending early.
     */
    virtual std::size_t read(unsigned char* out, std::size_t frames) = 0;
};

enum class WriteFormat { Wav, Flac, Vorbis, Opus, Aac };

/** The open options of a writing device, checked for type by the device. */
struct SinkSettings {
    double sampleRate = 0.0;
    double channels = 0.0;
    std::optional<std::u16string> fileDataType;
    double bitRate = 128000.0;
    double quality = 0.5;
};

class AudioSink {
public:
    virtual ~AudioSink() = default;
    /** The type of the interleaved samples that `write` takes. */
    virtual AudioDataType sampleType() const = 0;
    virtual std::size_t channels() const = 0;
    virtual void write(const unsigned char* interleaved, std::size_t frames) = 0;
    /** Flushes and finalises the file; later calls do nothing. */
    virtual void finish() = 0;
};

/**
 * Sndfile: libsndfile, FFmpeg behind it. FfmpegFirst: FFmpeg, libsndfile
 * only without FFmpeg (MP3: libmpg123 writes to standard error and trusts
 * the stream's length header). Ffmpeg: FFmpeg alone.
 */
enum class ReadBackend { Sndfile, FfmpegFirst, Ffmpeg };

/** Lower-case extension of a UTF-8 path, without the dot; empty when there is none. */
std::string extensionOf(const std::string& path);
ReadBackend readBackendFor(const std::string& extension);
std::optional<WriteFormat> writeFormatFor(const std::string& extension);
/** True for an extension we read but cannot write ("WriteNotSupported" rather than "FileTypeNotSupported"). */
bool isReadOnlyExtension(const std::string& extension);

/** A constant array seen as a range. */
template <class T>
struct List {
    const T* first = nullptr;
    const T* last = nullptr;
    constexpr List() = default;
    template <std::size_t N>
    constexpr List(const T (&items)[N]) : first(items), last(items + N) {}
    const T* begin() const { return first; }
    const T* end() const { return last; }
    bool empty() const { return first == last; }
};

/** What a written format accepts (WriteRules.cpp holds one row a format). */
struct WriteRules {
    WriteFormat format;
    const char* name;            ///< the format in messages
    const char* container;       ///< its container in messages
    std::size_t maxChannels;     ///< more: "UnsupportedOutputChannels"
    double maxSampleRate;        ///< a rate above it: "MaxFlacSampleRate"; 0: no limit
    double minSampleRate;        ///< a rate above 0 and at or below it: "MinOggSampleRate"; 0: no limit
    List<int> rates;             ///< any other: "UnsupportedSampleRate"; empty: any whole rate
    List<AudioDataType> storedTypes;  ///< the "FileDataType" choices, int16 when none is named; empty: not asked
    bool takesQuality;           ///< "Quality" must lie in 0..1 ("UnsupportedBitRate")
    std::uint64_t maxFileBytes;  ///< the file, header included, stays below ("WavSizeLimit"); 0: no limit
    AudioDataType filterType;    ///< what the device asks the filter for
};
const WriteRules& writeRulesFor(WriteFormat format);
/** The type the device asks the filter for, for a format. */
AudioDataType filterTypeFor(WriteFormat format);

/** Open settings that passed a format's rules. */
struct CheckedSettings {
    std::size_t channels = 0;
    int sampleRate = 0;
    AudioDataType stored = AUDIO_SINGLE;  ///< the stored type chosen, or the filter type where the codec decides
};
/** Checks `settings` against `rules`, the stored type first; throws the first rule broken. */
CheckedSettings checkWriteSettings(const WriteRules& rules, const SinkSettings& settings);

std::unique_ptr<AudioSource> openSndfileSource(const std::string& path);
/** libFLAC, for native FLAC of more than 24 bits (libsndfile refuses it); NotRecognised for any other file. */
std::unique_ptr<AudioSource> openFlacSource(const std::string& path);
/** libmpg123, quiet, for the MP3 that FFmpeg refuses; NotRecognised where it finds no stream. */
std::unique_ptr<AudioSource> openMpg123Source(const std::string& path);
std::unique_ptr<AudioSink> createSndfileSink(const std::string& path, WriteFormat format,
                                             const SinkSettings& settings);
// The FFmpeg backend. The device module gets these from FfmpegModule.cpp,
// which loads the FFmpeg module on first use and throws FfmpegUnavailable
// when it cannot; the FFmpeg module gets them from FfmpegAudioBackend.cpp.
std::unique_ptr<AudioSource> openFfmpegSource(const std::string& path);
std::unique_ptr<AudioSink> createFfmpegAacSink(const std::string& path, const SinkSettings& settings);

/**
 * libsndfile's decoder first and FFmpeg's where libsndfile gives up: the
 * samples already delivered stay, FFmpeg goes on from there.
 */
std::unique_ptr<AudioSource> withSecondDecoder(std::unique_ptr<AudioSource> first, const std::string& path);

/**
 * Vorbis and Opus store 3 to 8 channels in their own order (FL FC FR ...);
 * readers deliver and writers take WAV order (FL FR FC LFE BL BR SL SR).
 * Sample frame channel `w` in WAV order is channel `vorbisIndex[w]` of the
 * file; null for counts whose order is already WAV's.
 */
const unsigned char* vorbisOrderFor(std::size_t channels);
/** Reorders `frames` interleaved frames of `sampleBytes`-byte samples in place: out[c] = in[order[c]]. */
void permuteChannels(unsigned char* data, std::size_t frames, std::size_t channels, std::size_t sampleBytes,
                     const unsigned char* order);

/**
 * An estimate of the samples per channel FFmpeg decodes from MPEG streams of
 * several rates joined end to end (a later stream resampled to the first's
 * rate); empty where the file is one stream or no plain chain of frames.
 */
std::optional<std::uint64_t> estimateMp3Length(const std::string& path);

/** Where each audio frame of an MP3 stream lies, for seeking by byte. */
struct Mp3Frames {
    std::vector<std::uint64_t> offsets;  ///< of each audio frame, then of the end of the last; empty: no seeking by them
    std::uint64_t samplesPerFrame = 0;
    std::uint64_t skip = 0;    ///< decoded samples before the first sample delivered (gapless trim)
    std::uint64_t length = 0;  ///< samples per channel FFmpeg decodes, from the frame headers and the gapless fields
    /**
     * The first frame starts the file, or follows its one ID3v2 tag right
     * where the tag says it ends: nothing a demuxer could mistake for
     * another container, nor start the stream somewhere else.
     */
    bool plainStart = false;
    /** The first audio frame's header (after a Xing/Info or VBRI frame); 0 where there is none. */
    int layer = 0;
    int sampleRate = 0;
    int channels = 0;
};

/**
 * The frames of an MP3 file's stream, by a scan of its frame headers and
 * the encoder's gapless fields; empty when the file is not a plain chain of
 * one stream's frames (a cut last frame, junk between frames).
 */
std::optional<Mp3Frames> scanMp3Frames(const std::string& path);

/** Creates (or truncates) `path` to learn whether we may write it; throws FilePermissionDenied. */
void probeWritable(const std::string& path);
/** Removes the file of a failed write, if there is one. */
void removeFile(const std::string& path);
/**
 * Whether an Ogg file holds pages of another logical stream than its first
 * one's, or pages after that stream's end: streams joined end to end
 * (chained), or multiplexed.
 */
bool isChainedOgg(const std::string& path);
#if defined(_WIN32)
/** A UTF-8 path for the wide calls, the only ones that take every Windows name. */
std::wstring wideName(const std::string& path);
#endif

}  // namespace vmmaudiodevice
