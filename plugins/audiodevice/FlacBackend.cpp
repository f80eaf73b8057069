// libFLAC, the format's reference decoder: native FLAC files that libsndfile
// refuses and FFmpeg 5.1 cannot parse, such as 32-bit streams (flac 1.4
// writes them; FFmpeg's parser takes their frame headers for reserved ones and
// finds no packet at all).
#include "AudioBackend.hpp"
#include "Id3v2Tag.hpp"

#if defined(VMM_AUDIO_LIBFLAC)
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <FLAC/stream_decoder.h>

#include "vmmaudio/SampleConversion.hpp"
#endif

namespace vmmaudiodevice {

#if defined(VMM_AUDIO_LIBFLAC)

namespace {

struct DecoderDeleter {
    void operator()(FLAC__StreamDecoder* decoder) const noexcept { FLAC__stream_decoder_delete(decoder); }
};

AudioDataType typeForBits(unsigned bits) {
    if (bits <= 8) return AUDIO_INT8;
    if (bits <= 16) return AUDIO_INT16;
    if (bits <= 24) return AUDIO_INT24;
    return AUDIO_INT32;
}

class FlacSource final : public AudioSource {
public:
    explicit FlacSource(const std::string& path) : path_(path), decoder_(FLAC__stream_decoder_new()) {
        if (!decoder_) throw pellorplugin::PluginError("ReadFailed", path + ": out of memory for the FLAC decoder");
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (!file) throw pellorplugin::PluginError("ReadFailed", path + ": cannot open the file");
        // On success the decoder owns the file and closes it with itself.
        if (FLAC__stream_decoder_init_FILE(decoder_.get(), file, &FlacSource::onWrite, &FlacSource::onMetadata,
                                           &FlacSource::onError, this) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
            std::fclose(file);
            throw NotRecognised("FileTypeNotSupported", path + ": libFLAC cannot start decoding it");
        }
        if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder_.get()) || !haveStreamInfo_) {
            throw NotRecognised("FileCorrupt", path + ": no FLAC stream header");
        }
        // Narrower streams stay with libsndfile and FFmpeg, whose handling of
        // damage the rest of the device is built around.
        if (bits_ <= 24) throw NotRecognised("FileTypeNotSupported", path + ": not a 32-bit FLAC stream");
    }

    const SourceInfo& info() const override { return info_; }

    void seek(std::uint64_t frame) override {
        pending_.clear();
        pendingOffset_ = 0;
        error_.clear();
        damagedAtEnd_ = false;
        ended_ = false;
        if (info_.totalSamples && frame >= *info_.totalSamples) {
            position_ = frame;
            ended_ = true;
            return;
        }
        if (!FLAC__stream_decoder_seek_absolute(decoder_.get(), frame)) {
            // A failed seek leaves the decoder needing a flush; the file is
            // read from the start to the target instead.
            FLAC__stream_decoder_flush(decoder_.get());
            if (!FLAC__stream_decoder_reset(decoder_.get()) ||
                !FLAC__stream_decoder_process_until_end_of_metadata(decoder_.get())) {
                throw pellorplugin::PluginError("ReadFailed", path_ + ": cannot go back to the start");
            }
            pending_.clear();
            pendingOffset_ = 0;
            position_ = 0;
            skip_ = frame;
            return;
        }
        // libFLAC hands the frame holding the target over from the target on.
        position_ = frame;
        skip_ = 0;
    }

    std::size_t read(unsigned char* out, std::size_t frames) override {
        const std::size_t channels = info_.channels;
        const std::size_t sampleBytes = vmmaudio::sampleSize(info_.type);
        std::size_t done = 0;
        while (done < frames) {
            if (pendingOffset_ == pending_.size()) {
                pending_.clear();
                pendingOffset_ = 0;
                if (ended_ || !decodeNext()) break;
                continue;
            }
            std::size_t available = (pending_.size() - pendingOffset_) / channels;
            if (skip_ > 0) {
                const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, available));
                skip_ -= drop;
                position_ += drop;
                pendingOffset_ += drop * channels;
                continue;
            }
            std::size_t n = std::min(available, frames - done);
            if (info_.totalSamples) {
                const std::uint64_t left = *info_.totalSamples - std::min(*info_.totalSamples, position_ + done);
                n = static_cast<std::size_t>(std::min<std::uint64_t>(n, left));
                if (n == 0) {
                    ended_ = true;
                    break;
                }
            }
            store(out + done * channels * sampleBytes, n * channels);
            pendingOffset_ += n * channels;
            done += n;
        }
        position_ += done;
        if (done == 0 && ended_) {
            // Damage is reported after every sample that decoded, where no
            // good frame follows it; damage that good frames follow was
            // decoded past, as sox and FFmpeg's tools decode past it.
            if (!error_.empty() && damagedAtEnd_) {
                throw pellorplugin::PluginError("FileCorrupt", path_ + ": " + error_ + " after sample " +
                                                                   std::to_string(position_));
            }
            if (info_.totalSamples && position_ < *info_.totalSamples) {
                throw pellorplugin::PluginError("FileCorrupt", path_ + ": it ends after " +
                                                                   std::to_string(position_) + " of " +
                                                                   std::to_string(*info_.totalSamples) + " samples");
            }
        }
        return done;
    }

private:
    // One more frame into `pending_`; false at the end of the stream.
    bool decodeNext() {
        while (pending_.empty()) {
            if (FLAC__stream_decoder_get_state(decoder_.get()) == FLAC__STREAM_DECODER_END_OF_STREAM) {
                ended_ = true;
                return false;
            }
            if (!FLAC__stream_decoder_process_single(decoder_.get())) {
                const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder_.get());
                if (error_.empty()) error_ = std::string("decoding stopped: ") + FLAC__StreamDecoderStateString[state];
                damagedAtEnd_ = true;
                ended_ = true;
                return false;
            }
        }
        return true;
    }

    // Samples of `bits` bits into the delivered type's width, high bits first.
    void store(unsigned char* out, std::size_t count) const {
        const unsigned shift = static_cast<unsigned>(vmmaudio::sampleSize(info_.type)) * 8 - bits_;
        const std::int32_t* in = pending_.data() + pendingOffset_;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t v = static_cast<std::uint32_t>(in[i]) << shift;
            switch (info_.type) {
                case AUDIO_INT8: out[i] = static_cast<unsigned char>(v); break;
                case AUDIO_INT16: {
                    const std::int16_t s = static_cast<std::int16_t>(v);
                    std::memcpy(out + 2 * i, &s, 2);
                    break;
                }
                case AUDIO_INT24:
                    out[3 * i] = static_cast<unsigned char>(v);
                    out[3 * i + 1] = static_cast<unsigned char>(v >> 8);
                    out[3 * i + 2] = static_cast<unsigned char>(v >> 16);
                    break;
                default: std::memcpy(out + 4 * i, &v, 4); break;
            }
        }
    }

    static FLAC__StreamDecoderWriteStatus onWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                  const FLAC__int32* const buffer[], void* self) {
        FlacSource& source = *static_cast<FlacSource*>(self);
        const std::size_t channels = source.info_.channels;
        // A frame that disagrees with the stream header describes no sample of it.
        if (frame->header.channels != channels || frame->header.bits_per_sample != source.bits_) {
            if (source.error_.empty()) source.error_ = "a frame unlike the stream header";
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        source.damagedAtEnd_ = false;
        const std::size_t blocksize = frame->header.blocksize;
        const std::size_t at = source.pending_.size();
        source.pending_.resize(at + blocksize * channels);
        std::int32_t* out = source.pending_.data() + at;
        for (std::size_t i = 0; i < blocksize; ++i) {
            for (std::size_t c = 0; c < channels; ++c) out[i * channels + c] = buffer[c][i];
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void onMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* self) {
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
        FlacSource& source = *static_cast<FlacSource*>(self);
        const auto& stream = metadata->data.stream_info;
        if (stream.channels < 1 || stream.sample_rate < 1 || stream.bits_per_sample < 4 || stream.bits_per_sample > 32)
            return;
        source.haveStreamInfo_ = true;
        source.bits_ = stream.bits_per_sample;
        source.info_.sampleRate = stream.sample_rate;
        source.info_.channels = stream.channels;
        source.info_.type = typeForBits(stream.bits_per_sample);
        source.info_.bitsPerSample = stream.bits_per_sample;
        // 0 states no length (a stream written to a pipe).
        if (stream.total_samples > 0) source.info_.totalSamples = stream.total_samples;
        source.info_.totalExact = stream.total_samples > 0;
        source.info_.fileFormat = "FLAC";
        source.info_.codec = "flac";
    }

    static void onError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* self) {
        FlacSource& source = *static_cast<FlacSource*>(self);
        source.damagedAtEnd_ = true;
        if (source.error_.empty()) source.error_ = FLAC__StreamDecoderErrorStatusString[status];
    }

    const std::string path_;
    std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder_;
    SourceInfo info_;
    unsigned bits_ = 0;
    bool haveStreamInfo_ = false;
    std::vector<std::int32_t> pending_;  // interleaved samples of the frames decoded and not yet delivered
    std::size_t pendingOffset_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t skip_ = 0;  // samples to drop before the next delivered one (a seek decoded to)
    bool ended_ = false;
    std::string error_;  // the first damage libFLAC reported
    bool damagedAtEnd_ = false;  // no frame has decoded since the last damage
};

// The bits per sample of the stream header a native FLAC file starts with; 0
// for any other file. libFLAC would search a file without one to its end for
// a frame (an 8 GiB file of zeros named .flac).
unsigned statedBits(const std::string& path) {
    unsigned char head[4 + 4 + 34];
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return 0;
    std::size_t got = std::fread(head, 1, sizeof head, file);
    // A tagger's ID3v2 tag in front, which libFLAC skips too.
    if (const std::size_t tag = got == sizeof head ? id3v2TagBytes(head) : 0) {
        got = std::fseek(file, static_cast<long>(tag), SEEK_SET) == 0 ? std::fread(head, 1, sizeof head, file) : 0;
    }
    std::fclose(file);
    // "fLaC", then the STREAMINFO block (type 0) of 34 bytes.
    if (got != sizeof head || std::memcmp(head, "fLaC", 4) != 0 || (head[4] & 0x7f) != 0 || head[5] != 0 ||
        head[6] != 0 || head[7] != 34) {
        return 0;
    }
    const unsigned char* info = head + 8;
    return ((((info[12] & 1u) << 4) | (info[13] >> 4)) + 1);
}

}  // namespace

std::unique_ptr<AudioSource> openFlacSource(const std::string& path) {
    if (statedBits(path) <= 24) throw NotRecognised("FileTypeNotSupported", path + ": not a 32-bit FLAC stream");
    return std::make_unique<FlacSource>(path);
}

#else

// A build without libFLAC (the Windows one) leaves such files to FFmpeg.
std::unique_ptr<AudioSource> openFlacSource(const std::string& path) {
    throw NotRecognised("CodecNotFound", path + ": this build has no libFLAC");
}

#endif

}  // namespace vmmaudiodevice
