// libsndfile: WAV, RF64, W64, AIFF, FLAC, OGG Vorbis, Opus, MP3 and the other
// containers it knows, reading in the file's own sample type and writing
// WAV, FLAC, Vorbis and Opus.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <sndfile.h>

#include "AudioBackend.hpp"
#include "vmmaudio/SampleConversion.hpp"

namespace vmmaudiodevice {

namespace {

struct SndfileCloser {
    void operator()(SNDFILE* file) const noexcept { sf_close(file); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

SNDFILE* openByName(const std::string& path, int mode, SF_INFO* info) {
#if defined(_WIN32)
    // sf_open takes an ANSI name on Windows.
    return sf_wchar_open(wideName(path).c_str(), mode, info);
#else
    return sf_open(path.c_str(), mode, info);
#endif
}

struct SubtypeRow {
    int subtype;
    AudioDataType type;  // what we deliver
    int bits;            // stored bits, 0 when the codec has none
    const char* codec;
};
const SubtypeRow SUBTYPES[] = {
    {SF_FORMAT_PCM_S8, AUDIO_INT8, 8, "PCM_S8"},       {SF_FORMAT_PCM_U8, AUDIO_UINT8, 8, "PCM_U8"},
    {SF_FORMAT_PCM_16, AUDIO_INT16, 16, "PCM_16"},     {SF_FORMAT_PCM_24, AUDIO_INT24, 24, "PCM_24"},
    {SF_FORMAT_PCM_32, AUDIO_INT32, 32, "PCM_32"},     {SF_FORMAT_FLOAT, AUDIO_SINGLE, 32, "FLOAT"},
    {SF_FORMAT_DOUBLE, AUDIO_DOUBLE, 64, "DOUBLE"},    {SF_FORMAT_ULAW, AUDIO_INT16, 8, "ULAW"},
    {SF_FORMAT_ALAW, AUDIO_INT16, 8, "ALAW"},          {SF_FORMAT_IMA_ADPCM, AUDIO_INT16, 4, "IMA_ADPCM"},
    {SF_FORMAT_MS_ADPCM, AUDIO_INT16, 4, "MS_ADPCM"},  {SF_FORMAT_GSM610, AUDIO_INT16, 0, "GSM610"},
    {SF_FORMAT_VOX_ADPCM, AUDIO_INT16, 4, "VOX_ADPCM"},
    {SF_FORMAT_DPCM_8, AUDIO_INT8, 8, "DPCM_8"},       {SF_FORMAT_DPCM_16, AUDIO_INT16, 16, "DPCM_16"},
    {SF_FORMAT_DWVW_24, AUDIO_INT24, 24, "DWVW_24"},   {SF_FORMAT_ALAC_16, AUDIO_INT16, 16, "ALAC_16"},
    {SF_FORMAT_ALAC_20, AUDIO_INT24, 20, "ALAC_20"},   {SF_FORMAT_ALAC_24, AUDIO_INT24, 24, "ALAC_24"},
    {SF_FORMAT_ALAC_32, AUDIO_INT32, 32, "ALAC_32"},   {SF_FORMAT_VORBIS, AUDIO_SINGLE, 0, "vorbis"},
    {SF_FORMAT_OPUS, AUDIO_SINGLE, 0, "opus"},         {SF_FORMAT_MPEG_LAYER_III, AUDIO_SINGLE, 0, "mp3"},
    {SF_FORMAT_MPEG_LAYER_II, AUDIO_SINGLE, 0, "mp2"}, {SF_FORMAT_MPEG_LAYER_I, AUDIO_SINGLE, 0, "mp1"},
};

struct MajorRow {
    int major;
    const char* name;
};
const MajorRow MAJORS[] = {
    {SF_FORMAT_WAV, "WAV"},   {SF_FORMAT_WAVEX, "WAV"}, {SF_FORMAT_RF64, "RF64"}, {SF_FORMAT_W64, "W64"},
    {SF_FORMAT_AIFF, "AIFF"}, {SF_FORMAT_AU, "AU"},     {SF_FORMAT_FLAC, "FLAC"}, {SF_FORMAT_OGG, "OGG"},
    {SF_FORMAT_CAF, "CAF"},   {SF_FORMAT_MPEG, "MPEG"}, {SF_FORMAT_RAW, "RAW"},
};

std::string sndfileMessage(SNDFILE* file) { return sf_strerror(file); }

// Whether the file's stored samples are already the bytes we deliver, so that
// they can be read raw: packed little-endian 24-bit in the WAV family. Asking
// libsndfile for int and packing back cost more than the file read itself
// (600 s of stereo 48 kHz: 0.15 s of CPU, against 0.03 s read raw).
bool storesDeliveredInt24(SNDFILE* file, const SF_INFO& sfinfo) {
    const int major = sfinfo.format & SF_FORMAT_TYPEMASK;
    if ((sfinfo.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_24) return false;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64 && major != SF_FORMAT_W64)
        return false;
    const std::uint16_t one = 1;
    unsigned char first = 0;
    std::memcpy(&first, &one, 1);
    const bool hostLittle = first == 1;
    // RIFX (big-endian WAV) needs the swap; then the raw bytes are not ours.
    return hostLittle && sf_command(file, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_FALSE;
}

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

/** What a FLAC file's stream header says of its block sizes, and what its first frame is. */
struct FlacBlocks {
    unsigned minBlock = 0, maxBlock = 0;
    unsigned firstBlock = 0;  // 0: not found
    bool fixed = false;       // the frames are numbered by frame, not by sample
};

FlacBlocks flacBlocks(const std::string& path) {
    FlacBlocks out;
#if defined(_WIN32)
    std::unique_ptr<std::FILE, FileCloser> f(_wfopen(wideName(path).c_str(), L"rb"));
#else
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
#endif
    unsigned char b[12];
    if (!f || std::fread(b, 1, sizeof b, f.get()) != sizeof b || std::memcmp(b, "fLaC", 4) != 0) return out;
    out.minBlock = (b[8] << 8) | b[9];
    out.maxBlock = (b[10] << 8) | b[11];
    // Past the metadata blocks to the first frame.
    long at = 4;
    for (bool last = false; !last;) {
        unsigned char h[4];
        if (std::fseek(f.get(), at, SEEK_SET) != 0 || std::fread(h, 1, 4, f.get()) != 4) return out;
        last = (h[0] & 0x80) != 0;
        at += 4 + ((long{h[1]} << 16) | (h[2] << 8) | h[3]);
    }
    unsigned char h[16];
    if (std::fseek(f.get(), at, SEEK_SET) != 0 || std::fread(h, 1, sizeof h, f.get()) != sizeof h) return out;
    if (h[0] != 0xFF || (h[1] & 0xFE) != 0xF8) return out;
    out.fixed = h[1] == 0xF8;
    // The frame number, UTF-8 coded, then the block size where its code says so.
    unsigned lead = 0;
    while (lead < 8 && ((h[4] << lead) & 0x80) != 0) ++lead;
    if (lead == 1 || lead > 7) return out;
    const std::size_t p = 4 + (lead == 0 ? 1 : lead);
    const unsigned code = h[2] >> 4;
    if (code == 1) out.firstBlock = 192;
    else if (code >= 2 && code <= 5) out.firstBlock = 576u << (code - 2);
    else if (code == 6) out.firstBlock = h[p] + 1u;
    else if (code == 7) out.firstBlock = ((unsigned{h[p]} << 8) | h[p + 1]) + 1u;
    else if (code >= 8) out.firstBlock = 256u << (code - 8);
    return out;
}

class SndfileSource final : public AudioSource {
public:
    SndfileSource(SndfilePtr file, const SF_INFO& sfinfo, SourceInfo info, const unsigned char* order,
                  std::string path, bool seeksByHeader)
        : file_(std::move(file)), sfinfo_(sfinfo), info_(std::move(info)), order_(order),
          raw_(storesDeliveredInt24(file_.get(), sfinfo_)), plain_(storesPlainSamples(sfinfo_)),
          path_(std::move(path)), seeksByHeader_(seeksByHeader) {}

    const SourceInfo& info() const override { return info_; }

    bool readsPlainSamples() const override { return plain_; }

    static bool storesPlainSamples(const SF_INFO& sfinfo) {
        switch (sfinfo.format & SF_FORMAT_SUBMASK) {
            case SF_FORMAT_PCM_S8:
            case SF_FORMAT_PCM_U8:
            case SF_FORMAT_PCM_16:
            case SF_FORMAT_PCM_24:
            case SF_FORMAT_PCM_32:
            case SF_FORMAT_FLOAT:
            case SF_FORMAT_DOUBLE:
                // FLAC stores these subtypes too, compressed.
                return (sfinfo.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC;
            default:
                return false;
        }
    }

    void seek(std::uint64_t frame) override {
        if (info_.totalSamples && frame >= *info_.totalSamples) {
            position_ = *info_.totalSamples;
            atEnd_ = true;
            return;
        }
        atEnd_ = false;
        if (frame == position_) return;
        if ((sfinfo_.format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS) {
            // A cut file states no length: a target past its end finds the end.
            seekByDecoding(frame, !info_.totalSamples);
            return;
        }
        if (!info_.totalSamples) {
            // A stream that does not state its length (a FLAC written to a
            // pipe): libsndfile's seek past its end fails and leaves the
            // decoder unable to seek again, so the target is decoded to,
            // and a target past the end finds the end.
            seekByDecoding(frame, true);
            return;
        }
        if (!sfinfo_.seekable) {
            // libsndfile cannot seek in GSM 6.10 (WAV's or its own): from a
            // new open the target is decoded to, the samples of the full
            // read. FFmpeg, which seeks there, decodes fewer of a cut file.
            if (frame < position_) reopen(frame);
            seekByDecoding(frame);
            return;
        }
        if (frame > static_cast<std::uint64_t>(std::numeric_limits<sf_count_t>::max())) {
            throw pellorplugin::PluginError("SeekFailed", "cannot seek to sample " + std::to_string(frame) +
                                                              ": " + sndfileMessage(file_.get()));
        }
        // libFLAC numbers a stream's fixed-size frames by the stream
        // header's block size: where that is not the frames' (0, or two
        // sizes), its seeks fail or land elsewhere without an error, and
        // leave the decoder unable to seek again. From a new open the
        // target is decoded to.
        if (!seeksByHeader_ || sf_seek(file_.get(), static_cast<sf_count_t>(frame), SEEK_SET) < 0) {
            if (frame < position_ || seeksByHeader_) reopen(frame);
            seekByDecoding(frame);
            return;
        }
        position_ = frame;
    }

    std::size_t read(unsigned char* out, std::size_t frames) override {
        if (atEnd_ || frames == 0) return 0;
        sf_count_t got = readFrames(out, static_cast<sf_count_t>(frames));
        // A FLAC file whose metadata after the stream header is damaged
        // gives nothing on the first read after the open, and every sample
        // once libsndfile has sought to the first frame, as its whole-file
        // reads do: the start is sought once before the stream counts as short.
        if (got == 0 && position_ == 0 && !retriedStart_ && sf_error(file_.get()) == SF_ERR_NO_ERROR &&
            info_.totalExact && info_.totalSamples.value_or(0) > 0) {
            retriedStart_ = true;
            if (sf_seek(file_.get(), 0, SEEK_SET) == 0) got = readFrames(out, static_cast<sf_count_t>(frames));
        }
        // Plain samples come from read(2) until the count is in, and stop
        // short at the first failure: a read that brought every frame met
        // none, and is not asked (a call a read of 1024 samples).
        const bool whole = plain_ && got == static_cast<sf_count_t>(frames);
        if (got < 0 || (!whole && sf_error(file_.get()) != SF_ERR_NO_ERROR)) {
            throw pellorplugin::PluginError("FileCorrupt", "decoding failed after sample " +
                                                               std::to_string(position_) + ": " +
                                                               sndfileMessage(file_.get()));
        }
        position_ += static_cast<std::uint64_t>(got);
        if (order_ != nullptr)
            permuteChannels(out, static_cast<std::size_t>(got), info_.channels, vmmaudio::sampleSize(info_.type),
                            order_);
        if (got == 0) {
            atEnd_ = true;
            // An estimated length is no promise: a decoder that runs out of
            // frames without an error has reached the end of the stream.
            if (info_.totalExact && info_.totalSamples && position_ < *info_.totalSamples) {
                throw pellorplugin::PluginError(
                    "FileCorrupt", "the file ends after " + std::to_string(position_) + " of " +
                                       std::to_string(*info_.totalSamples) + " samples");
            }
        }
        return static_cast<std::size_t>(got);
    }

private:
    // libsndfile 1.2's Vorbis seek lands near the target, not on it (70 of
    // 400 targets in a 20 s file off, by up to 0.17 of full scale, and every
    // target in the last page), so Vorbis goes back to the start when it
    // must and decodes forward to the sample: exact, at the cost of decoding
    // what lies before the target.
    void seekByDecoding(std::uint64_t frame, bool endAllowed = false) {
        if (frame < position_) {
            if (sf_seek(file_.get(), 0, SEEK_SET) < 0) {
                throw pellorplugin::PluginError("SeekFailed", "cannot go back to the start: " +
                                                                  sndfileMessage(file_.get()));
            }
            position_ = 0;
        }
        std::vector<unsigned char> dropped(std::size_t{4096} * info_.channels * vmmaudio::sampleSize(info_.type));
        bool retried = false;
        while (position_ < frame) {
            const sf_count_t want = static_cast<sf_count_t>(std::min<std::uint64_t>(4096, frame - position_));
            sf_count_t got = readFrames(dropped.data(), want);
            // The damaged metadata whose first read gives nothing, as in read().
            if (got == 0 && position_ == 0 && !retried && sf_error(file_.get()) == SF_ERR_NO_ERROR) {
                retried = true;
                if (sf_seek(file_.get(), 0, SEEK_SET) == 0) got = readFrames(dropped.data(), want);
            }
            if (got == 0 && endAllowed && sf_error(file_.get()) == SF_ERR_NO_ERROR) {
                atEnd_ = true;
                return;
            }
            if (got <= 0 || sf_error(file_.get()) != SF_ERR_NO_ERROR) {
                throw pellorplugin::PluginError("SeekFailed", "cannot decode up to sample " + std::to_string(frame) +
                                                                  ": " + sndfileMessage(file_.get()));
            }
            position_ += static_cast<std::uint64_t>(got);
        }
    }

    void reopen(std::uint64_t frame) {
        SF_INFO again{};
        SndfilePtr file(openByName(path_, SFM_READ, &again));
        if (!file || again.channels != sfinfo_.channels || again.samplerate != sfinfo_.samplerate) {
            throw pellorplugin::PluginError("SeekFailed", "cannot seek to sample " + std::to_string(frame) +
                                                              ": the file no longer opens");
        }
        file_ = std::move(file);
        position_ = 0;
    }

    sf_count_t readFrames(unsigned char* out, sf_count_t frames) {
        SNDFILE* f = file_.get();
        switch (info_.type) {
            case AUDIO_INT16:
                return sf_readf_short(f, reinterpret_cast<short*>(out), frames);
            case AUDIO_INT32:
                return sf_readf_int(f, reinterpret_cast<int*>(out), frames);
            case AUDIO_SINGLE:
                return sf_readf_float(f, reinterpret_cast<float*>(out), frames);
            case AUDIO_DOUBLE:
                return sf_readf_double(f, reinterpret_cast<double*>(out), frames);
            default: {
                if (raw_) {
                    // sf_read_raw stops at the end of the sample data, as the typed reads do.
                    const sf_count_t frameBytes = 3 * static_cast<sf_count_t>(info_.channels);
                    const sf_count_t got = sf_read_raw(f, out, frames * frameBytes);
                    return got < 0 ? got : got / frameBytes;
                }
                // 8 and 24-bit: libsndfile gives them left-justified in int;
                // narrowing by shift is exact for what the file stores.
                const std::size_t n = static_cast<std::size_t>(frames) * info_.channels;
                scratch_.resize(n);
                const sf_count_t got = sf_readf_int(f, scratch_.data(), frames);
                if (got > 0) {
                    vmmaudio::convertSamples(AUDIO_INT32, reinterpret_cast<const unsigned char*>(scratch_.data()),
                                             1, info_.type, out, 1,
                                             static_cast<std::size_t>(got) * info_.channels);
                }
                return got;
            }
        }
    }

    SndfilePtr file_;
    SF_INFO sfinfo_;
    SourceInfo info_;
    const unsigned char* order_;  // the file's channel for each WAV channel; null: the same
    std::uint64_t position_ = 0;
    bool atEnd_ = false;
    const bool raw_;  // the stored bytes are the delivered ones
    const bool plain_;  // PCM or float as stored, not a codec: see readsPlainSamples
    const std::string path_;  // for a new open where a seek fails
    const bool seeksByHeader_;  // false: libsndfile's seeks cannot be trusted, the target is decoded to
    std::vector<int> scratch_;
    bool retriedStart_ = false;  // the empty first read was tried again from a seek to the start
};

void throwOpenError(const std::string& path) {
    const int error = sf_error(nullptr);
    const std::string message = path + ": " + sf_strerror(nullptr);
    switch (error) {
        case SF_ERR_UNRECOGNISED_FORMAT:
            throw NotRecognised("FileTypeNotSupported", message);
        case SF_ERR_UNSUPPORTED_ENCODING:
            throw NotRecognised("CodecNotFound", message);
        case SF_ERR_SYSTEM:
            throw pellorplugin::PluginError("ReadFailed", message);
        default:
            throw pellorplugin::PluginError("FileCorrupt", message);
    }
}

}  // namespace

std::unique_ptr<AudioSource> openSndfileSource(const std::string& path) {
    SF_INFO sfinfo{};
    SndfilePtr file(openByName(path, SFM_READ, &sfinfo));
    if (!file) throwOpenError(path);
    if (sfinfo.channels < 1 || static_cast<std::size_t>(sfinfo.channels) > MAX_CHANNELS) {
        throw pellorplugin::PluginError("FileCorrupt", "the header claims " + std::to_string(sfinfo.channels) +
                                                           " channels");
    }
    if (sfinfo.samplerate < 1) {
        throw pellorplugin::PluginError("FileCorrupt", "the header claims a sample rate of " +
                                                           std::to_string(sfinfo.samplerate));
    }
    SourceInfo info;
    info.sampleRate = sfinfo.samplerate;
    info.channels = static_cast<std::size_t>(sfinfo.channels);
    const int subtype = sfinfo.format & SF_FORMAT_SUBMASK;
    const int major = sfinfo.format & SF_FORMAT_TYPEMASK;
    info.type = AUDIO_SINGLE;
    for (const SubtypeRow& row : SUBTYPES) {
        if (row.subtype == subtype) {
            info.type = row.type;
            if (row.bits != 0) info.bitsPerSample = row.bits;
            info.codec = row.codec;
        }
    }
    for (const MajorRow& row : MAJORS) {
        if (row.major == major) info.fileFormat = row.name;
    }
    if (sfinfo.frames >= 0 && sfinfo.frames != SF_COUNT_MAX) {
        info.totalSamples = static_cast<std::uint64_t>(sfinfo.frames);
    }
    // libsndfile counts an MPEG stream from its Xing/VBRI header or the bit
    // rate, and MPEG audio in a WAV from the 'fact' chunk the encoder wrote:
    // neither is what the decoder then delivers.
    const bool mpegAudio = major == SF_FORMAT_MPEG || subtype == SF_FORMAT_MPEG_LAYER_I ||
                           subtype == SF_FORMAT_MPEG_LAYER_II || subtype == SF_FORMAT_MPEG_LAYER_III;
    info.totalExact = !mpegAudio;
    const bool vorbisOrder = major == SF_FORMAT_OGG && (subtype == SF_FORMAT_VORBIS || subtype == SF_FORMAT_OPUS);
    const unsigned char* order = vorbisOrder ? vorbisOrderFor(info.channels) : nullptr;
    bool seeksByHeader = true;
    if (major == SF_FORMAT_FLAC) {
        const FlacBlocks blocks = flacBlocks(path);
        const bool mismatched = blocks.fixed && blocks.firstBlock != 0 &&
                                (blocks.minBlock != blocks.maxBlock || blocks.maxBlock != blocks.firstBlock) &&
                                info.totalSamples.value_or(UINT64_MAX) > blocks.firstBlock;
        // One stated size that is not the frames' makes libsndfile deliver
        // the first frame and then zeros, without an error (65535 in a
        // stream of 4608: 61,542 of 66,150 samples zero): FFmpeg decodes them.
        if (mismatched && blocks.minBlock == blocks.maxBlock && blocks.maxBlock != 0) {
            throw NotRecognised("FileCorrupt", path + ": the stream header's block size is not its frames'");
        }
        seeksByHeader = !mismatched;
    }
    return std::make_unique<SndfileSource>(std::move(file), sfinfo, std::move(info), order, path, seeksByHeader);
}

namespace {

// The PCM or float subtype that stores a type; every type a write rule lets
// a file store has one.
int storedSubtype(AudioDataType type) {
    switch (type) {
        case AUDIO_UINT8: return SF_FORMAT_PCM_U8;
        case AUDIO_INT8: return SF_FORMAT_PCM_S8;
        case AUDIO_INT16: return SF_FORMAT_PCM_16;
        case AUDIO_INT24: return SF_FORMAT_PCM_24;
        case AUDIO_INT32: return SF_FORMAT_PCM_32;
        case AUDIO_SINGLE: return SF_FORMAT_FLOAT;
        case AUDIO_DOUBLE: return SF_FORMAT_DOUBLE;
        default: throw pellorplugin::PluginError("Unexpected", "no libsndfile subtype stores this type");
    }
}

// Room kept for the header below a format's file size limit.
constexpr std::uint64_t HEADER_ALLOWANCE = 4096;

class SndfileSink final : public AudioSink {
public:
    SndfileSink(SndfilePtr file, const WriteRules& rules, std::size_t channels, AudioDataType type)
        : file_(std::move(file)),
          format_(rules.format),
          maxFileBytes_(rules.maxFileBytes),
          channels_(channels),
          type_(type),
          storedBytes_(vmmaudio::sampleSize(type)) {
        const unsigned char* wavToFile = nullptr;
        if (format_ == WriteFormat::Vorbis || format_ == WriteFormat::Opus) wavToFile = vorbisOrderFor(channels);
        if (wavToFile != nullptr) {
            // The inverse: the WAV channel that goes into each of the file's.
            order_.resize(channels);
            for (std::size_t w = 0; w < channels; ++w) order_[wavToFile[w]] = static_cast<unsigned char>(w);
        }
    }

    ~SndfileSink() override = default;  // closing the SNDFILE writes the header

    AudioDataType sampleType() const override { return type_; }
    std::size_t channels() const override { return channels_; }

    void write(const unsigned char* data, std::size_t frames) override {
        if (!file_) throw pellorplugin::PluginError("Unexpected", "the file is already finished");
        if (frames == 0) return;
        if (maxFileBytes_ != 0) {
            const std::uint64_t bytes = static_cast<std::uint64_t>(frames) * channels_ * storedBytes_;
            if (dataBytes_ + bytes + HEADER_ALLOWANCE + 8 * channels_ > maxFileBytes_) {
                throw pellorplugin::PluginError("WavSizeLimit", "the WAV file would pass 4 GiB");
            }
            dataBytes_ += bytes;
        }
        if (!order_.empty()) {
            const std::size_t bytes = frames * channels_ * vmmaudio::sampleSize(type_);
            reordered_.assign(data, data + bytes);
            permuteChannels(reordered_.data(), frames, channels_, vmmaudio::sampleSize(type_), order_.data());
            data = reordered_.data();
        }
        const sf_count_t n = static_cast<sf_count_t>(frames);
        sf_count_t written = 0;
        SNDFILE* f = file_.get();
        switch (type_) {
            case AUDIO_INT16:
                written = sf_writef_short(f, reinterpret_cast<const short*>(data), n);
                break;
            case AUDIO_INT32:
                written = sf_writef_int(f, reinterpret_cast<const int*>(data), n);
                break;
            case AUDIO_SINGLE:
                written = sf_writef_float(f, reinterpret_cast<const float*>(data), n);
                break;
            case AUDIO_DOUBLE:
                written = sf_writef_double(f, reinterpret_cast<const double*>(data), n);
                break;
            default:
                // 8 and 24-bit widen exactly to left-justified int, which
                // libsndfile narrows back by shifting.
                scratch_.resize(frames * channels_);
                vmmaudio::convertSamples(type_, data, 1, AUDIO_INT32,
                                         reinterpret_cast<unsigned char*>(scratch_.data()), 1,
                                         frames * channels_);
                written = sf_writef_int(f, scratch_.data(), n);
                break;
        }
        if (written != n) {
            // Cut a partly written frame off, so that the header closing the
            // file describes whole frames only. Only WAV: libsndfile counts
            // the cut in PCM bytes, and on an Ogg file it then never frees
            // the Vorbis encoder at sf_close.
            sf_count_t keep = framesWritten_ + std::max<sf_count_t>(written, 0);
            const std::string message = sndfileMessage(f);
            if (format_ == WriteFormat::Wav) sf_command(f, SFC_FILE_TRUNCATE, &keep, sizeof keep);
            throw pellorplugin::PluginError("Unexpected", "writing failed (disk full?): " + message);
        }
        framesWritten_ += n;
    }

    void finish() override {
        if (!file_) return;
        // libsndfile writes FLAC metadata with the first samples; without
        // any, ask for it, or the file would be empty and unreadable.
        if (framesWritten_ == 0 && format_ == WriteFormat::Flac) sf_command(file_.get(), SFC_UPDATE_HEADER_NOW, nullptr, 0);
        const int error = sf_close(file_.release());
        if (error != 0) {
            throw pellorplugin::PluginError("Unexpected", std::string("finishing the file failed: ") +
                                                              sf_error_number(error));
        }
    }

private:
    SndfilePtr file_;
    WriteFormat format_;
    std::uint64_t maxFileBytes_;  // 0: no limit
    std::size_t channels_;
    AudioDataType type_;
    std::size_t storedBytes_;
    std::uint64_t dataBytes_ = 0;
    sf_count_t framesWritten_ = 0;
    std::vector<int> scratch_;
    std::vector<unsigned char> order_;  // the WAV channel for each of the file's; empty: the same
    std::vector<unsigned char> reordered_;
};

}  // namespace

std::unique_ptr<AudioSink> createSndfileSink(const std::string& path, WriteFormat format,
                                             const SinkSettings& settings) {
    const WriteRules& rules = writeRulesFor(format);
    const CheckedSettings checked = checkWriteSettings(rules, settings);
    SF_INFO sfinfo{};
    switch (format) {
        case WriteFormat::Wav:
            sfinfo.format = SF_FORMAT_WAV | storedSubtype(checked.stored);
            break;
        case WriteFormat::Flac:
            sfinfo.format = SF_FORMAT_FLAC | storedSubtype(checked.stored);
            break;
        case WriteFormat::Vorbis:
            sfinfo.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
            break;
        case WriteFormat::Opus:
            sfinfo.format = SF_FORMAT_OGG | SF_FORMAT_OPUS;
            break;
        default:
            throw pellorplugin::PluginError("Unexpected", "not a libsndfile format");
    }
    const std::size_t channels = checked.channels;
    const int rate = checked.sampleRate;
    sfinfo.samplerate = rate;
    sfinfo.channels = static_cast<int>(channels);
    if (!sf_format_check(&sfinfo)) {
        throw pellorplugin::PluginError("UnsupportedSampleRate", "libsndfile refuses this rate and layout");
    }
    probeWritable(path);
    SndfilePtr file(openByName(path, SFM_WRITE, &sfinfo));
    if (!file) {
        removeFile(path);
        throw pellorplugin::PluginError("Unexpected", "cannot create " + path + ": " + sf_strerror(nullptr));
    }
    if (format == WriteFormat::Vorbis || format == WriteFormat::Opus) {
        // libsndfile counts compression, 0 = best quality.
        double level = 1.0 - settings.quality;
        sf_command(file.get(), SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    }
    return std::make_unique<SndfileSink>(std::move(file), rules, channels, checked.stored);
}

}  // namespace vmmaudiodevice
