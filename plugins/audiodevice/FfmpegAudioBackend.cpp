// FFmpeg: reads the audio stream of any container libavformat opens (MPEG-4
// audio, a video file's sound track, ...) and writes AAC in MPEG-4.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "AudioBackend.hpp"
#include "FfmpegCompat.hpp"
extern "C" {
#include <libswresample/swresample.h>
}
#include "vmmff/Ffmpeg.hpp"
#include "vmmff/FragmentedMp4.hpp"
#include "vmmaudio/SampleConversion.hpp"
#include "vmmff/BoundedOpen.hpp"
#include "vmmiso/BoxTables.hpp"

namespace vmmaudiodevice {

namespace {

using vmmff::errorText;
using InputPtr = vmmff::InputFormatPtr;
using CodecPtr = vmmff::CodecContextPtr;
using vmmff::FramePtr;
using OutputPtr = vmmff::OutputFormatPtr;
using vmmff::PacketPtr;

/** The record type that carries a decoded frame's samples unchanged. */
bool typeOfSampleFormat(AVSampleFormat format, AudioDataType& type) {
    switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8: type = AUDIO_UINT8; return true;
        case AV_SAMPLE_FMT_S16: type = AUDIO_INT16; return true;
        case AV_SAMPLE_FMT_S32: type = AUDIO_INT32; return true;
        case AV_SAMPLE_FMT_FLT: type = AUDIO_SINGLE; return true;
        case AV_SAMPLE_FMT_DBL: type = AUDIO_DOUBLE; return true;
        // No record type holds 64-bit integers: doubles keep their top 53 bits.
        case AV_SAMPLE_FMT_S64: type = AUDIO_DOUBLE; return true;
        default: return false;
    }
}

class FfmpegSource final : public AudioSource {
public:
    explicit FfmpegSource(std::string path) : path_(std::move(path)) {
        // A file named .mp3 is scanned before FFmpeg opens it: where the
        // scan finds a plain stream of frames, the open names the MP3
        // demuxer instead of running every demuxer's probe on it (1.8 M
        // instructions a file, two thirds of an open for media information).
        if (extensionOf(path_) == "mp3") {
            mp3Frames_ = scanMp3Frames(path_);
            mp3Scanned_ = true;
        }
        openContexts();
        describe();
        leadPending_ = startDrop();
    }

    const SourceInfo& info() const override { return info_; }

    void seek(std::uint64_t frame) override {
        const std::uint64_t next = position_ + discard_;
        if (frame == next) return;
        // Near ahead, decoding on costs less than a jump and its pre-roll.
        const bool near = frame > next && frame - next <= 4 * preRoll();
        if (!near && jump(frame)) return;
        // Decoding from the start and dropping samples is slow for a far
        // target but exact, whatever the codec's priming and the container's
        // seek index.
        if (frame < position_) restart();
        discard_ = frame - position_;
    }

    std::size_t read(unsigned char* out, std::size_t frames) override {
        openDecoder();
        std::size_t done = 0;
        const std::size_t frameBytes = info_.channels * vmmaudio::sampleSize(info_.type);
        while (done < frames) {
            if (pendingOffset_ >= pendingCount_) {
                if (!decodeNext()) break;
                continue;
            }
            std::size_t available = pendingCount_ - pendingOffset_;
            if (leadPending_ > 0) {
                const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(leadPending_, available));
                leadPending_ -= drop;
                pendingOffset_ += drop;
                continue;
            }
            if (discard_ > 0) {
                const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(discard_, available));
                discard_ -= drop;
                position_ += drop;
                pendingOffset_ += drop;
                continue;
            }
            std::size_t n = std::min(available, frames - done);
            if (info_.totalSamples && info_.totalExact) {
                const std::uint64_t left = *info_.totalSamples - std::min(*info_.totalSamples, position_ + done);
                if (left == 0) {
                    ended_ = true;
                    pendingCount_ = pendingOffset_;
                    break;
                }
                n = static_cast<std::size_t>(std::min<std::uint64_t>(n, left));
            }
            copyPending(out + done * frameBytes, n);
            pendingOffset_ += n;
            done += n;
        }
        position_ += done;
        // Damage at the end of a stream short of its stated length (a cut
        // file) is reported, after every sample that decoded. Damage that
        // good frames follow was decoded past, as FFmpeg's tools do.
        if (done == 0 && ended_ && !readError_.empty()) {
            throw pellorplugin::PluginError(readErrorKey_, path_ + ": " + readError_ + " after sample " +
                                                              std::to_string(position_));
        }
        if (done == 0 && ended_ && (damagedAtEnd_ || truncated_) && info_.totalSamples && info_.totalExact &&
            position_ < *info_.totalSamples) {
            throw pellorplugin::PluginError("FileCorrupt", path_ + ": damaged, it ends after " +
                                                               std::to_string(position_) + " of " +
                                                               std::to_string(*info_.totalSamples) + " samples");
        }
        return done;
    }

private:
    // Samples decoded before a jump's target so that the decoder's overlap
    // (and an MP3 bit reservoir, counted in frames apart) is whole there.
    std::uint64_t preRoll() const { return mp3Frames_ ? 8 * mp3Frames_->samplesPerFrame : 8192; }

    void restart() {
        openContexts();
        openDecoder();
        dropResampling();
        position_ = 0;
        flushed_ = false;
        ended_ = false;
        readError_.clear();
        pendingOffset_ = 0;
        pendingCount_ = 0;
        leadPending_ = startDrop();
        nextFrame_ = 0;
        byteSeeked_ = false;
        startChecked_ = false;
    }

    /**
     * Seeks the demuxer to a packet well before `target` whose first sample
     * is known exactly, and sets up the drop from there; false where the
     * file gives no such place (the caller decodes from the start).
     * MP3 timestamps after a seek are estimates: there the frame table says
     * which frame a byte offset starts. MPEG-4 packets carry exact times.
     */
    bool jump(std::uint64_t wanted) {
        // Past the end, the jump goes to the end; the drop runs on from there.
        std::uint64_t target = wanted;
        if (info_.totalSamples && info_.totalExact) target = std::min(target, *info_.totalSamples);
        std::uint64_t landing = 0;  // the sample the first packet decodes to, counted as delivered
        std::int64_t byteOffset = -1;
        // Layers I and II decode in fixed point, whose rounding carries on
        // from the first frame (1 in 32768 off after a jump): from the start.
        const AVCodecID codec = format_->streams[streamIndex_]->codecpar->codec_id;
        if (codec == AV_CODEC_ID_MP1 || codec == AV_CODEC_ID_MP2) return false;
        if (mp3Frames_) {
            const Mp3Frames& t = *mp3Frames_;
            const std::uint64_t spf = t.samplesPerFrame;
            std::uint64_t frame = (target + t.skip) / spf;
            // The frame before the target's carries its overlap; the main
            // data of that one may begin up to 511 bytes back in the frames
            // before it, not counting their headers and side information:
            // one frame more for those.
            if (frame < 2 || frame >= t.offsets.size()) return false;
            frame -= 1;
            const std::uint64_t reservoirEnd = t.offsets[frame];
            while (frame > 0 && reservoirEnd - t.offsets[frame] < 511) --frame;
            if (frame < 2) return false;
            frame -= 1;
            if (frame * spf < t.skip + spf) return false;
            landing = frame * spf - t.skip;
            byteOffset = static_cast<std::int64_t>(t.offsets[frame]);
            if (ownPackets_) {
                // Packets of our own: the next is the frame's.
                restartDecoder();
                nextFrame_ = static_cast<std::size_t>(frame);
                byteSeeked_ = true;
                position_ = landing;
                discard_ = wanted - landing;
                return true;
            }
        } else if (timedPackets_) {
            if (target < 2 * preRoll()) return false;
            landing = target - preRoll();
        } else {
            return false;
        }
        const AVStream* stream = format_->streams[streamIndex_];
        const int rate = static_cast<int>(info_.sampleRate);
        int r = 0;
        if (byteOffset >= 0) {
            r = av_seek_frame(format_.get(), -1, byteOffset, AVSEEK_FLAG_BYTE);
        } else {
            const std::int64_t ts = av_rescale_q(static_cast<std::int64_t>(landing), AVRational{1, rate}, stream->time_base);
            r = av_seek_frame(format_.get(), streamIndex_, ts, AVSEEK_FLAG_BACKWARD);
        }
        if (r < 0) {
            restart();
            return false;
        }
        restartDecoder();
        // The first packet of the stream there says where the decode starts.
        for (;;) {
            r = av_read_frame(format_.get(), packet_.get());
            if (r < 0) {
                restart();
                return false;
            }
            if (packet_->stream_index == streamIndex_) break;
            av_packet_unref(packet_.get());
        }
        bool placed = false;
        if (byteOffset >= 0) {
            placed = packet_->pos == byteOffset;
        } else if (packet_->pts != AV_NOPTS_VALUE) {
            const std::int64_t at = av_rescale_q(packet_->pts, stream->time_base, AVRational{1, rate});
            // A packet of the priming, trimmed by the decoder, is not placed by its time.
            std::size_t sideSize = 0;
            const std::uint8_t* side = av_packet_get_side_data(packet_.get(), AV_PKT_DATA_SKIP_SAMPLES, &sideSize);
            const bool skips = side != nullptr && sideSize >= 4 && (side[0] | side[1] | side[2] | side[3]) != 0;
            if (at >= 0 && static_cast<std::uint64_t>(at) <= target && !skips) {
                landing = static_cast<std::uint64_t>(at);
                placed = true;
                // Packets before this one count as read, for the cut-file check.
                const int entry = av_index_search_timestamp(format_->streams[streamIndex_], packet_->dts,
                                                            AVSEEK_FLAG_BACKWARD);
                if (entry >= 0) packetsRead_ = static_cast<std::uint64_t>(entry);
            }
        }
        if (!placed) {
            av_packet_unref(packet_.get());
            restart();
            return false;
        }
        byteSeeked_ = byteOffset >= 0;
        position_ = landing;
        discard_ = wanted - landing;
        sendPacket();
        return true;
    }

    /**
     * A decoder's refusal of one packet or frame, which FFmpeg's own tools
     * skip whatever its code: besides invalid data, a damaged ADTS header
     * makes the AAC decoder answer "not implemented" (PATCHWELCOME), and
     * other decoders give EINVAL or their own codes for what they cannot
     * parse. Running out of memory is no damage.
     */
    static bool isDamage(int r) {
        return r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF && r != AVERROR(ENOMEM);
    }

    // Hands the packet read to the decoder.
    void sendPacket() {
        ++packetsRead_;
        // After a byte seek the demuxer's times, and so any trim it asks
        // for, are guesses; the frame table and the stated length place
        // the samples instead.
        if (byteSeeked_) av_packet_shrink_side_data(packet_.get(), AV_PKT_DATA_SKIP_SAMPLES, 0);
        int r = avcodec_send_packet(codec_.get(), packet_.get());
        av_packet_unref(packet_.get());
        if (isDamage(r)) {
            damaged_ = true;
            damagedAtEnd_ = true;
            return;
        }
        if (r < 0 && r != AVERROR(EAGAIN)) {
            throw pellorplugin::PluginError("FileCorrupt", "a damaged packet after sample " +
                                                               std::to_string(position_) + ": " + errorText(r));
        }
    }

    void openContexts() {
        const std::string oversized = vmmiso::findOversizedTable(path_);
        if (!oversized.empty()) throw pellorplugin::PluginError("FileCorrupt", path_ + ": " + oversized);
        AVFormatContext* raw = nullptr;
        vmmff::prepareFfmpeg();
        bool probing = false;
        const AVInputFormat* known = mp3Frames_ && mp3Frames_->plainStart ? av_find_input_format("mp3") : nullptr;
        // Of a layer III stream the scan knows what FFmpeg's stream
        // information would find (it decodes the first frames to learn the
        // rate and the channels, 0.9 M instructions a file); layers I and II
        // it still runs for, as it names their codec.
        bool described = known != nullptr && mp3Frames_->layer == 3;
        int r = vmmff::openBounded(path_.c_str(), interrupt_, raw, probing, known, !described);
        // Whatever the MP3 demuxer refuses, the probe's verdict stands.
        if (r < 0 && known != nullptr && !interrupt_.timedOut()) {
            described = false;
            r = vmmff::openBounded(path_.c_str(), interrupt_, raw, probing);
        }
        if (r < 0 && interrupt_.timedOut()) {
            throw pellorplugin::PluginError(probing ? "FileCorrupt" : "FileTypeNotSupported",
                                            path_ + ": " + vmmff::limitWords());
        }
        if (r < 0 && !probing) {
            if (r == AVERROR(EACCES)) {
                throw pellorplugin::PluginError("FilePermissionDenied", path_ + ": " + errorText(r));
            }
            if (r == AVERROR_INVALIDDATA) throw NotRecognised("FileTypeNotSupported", path_ + ": " + errorText(r));
            throw pellorplugin::PluginError("ReadFailed", path_ + ": " + errorText(r));
        }
        if (r < 0) throw pellorplugin::PluginError("FileCorrupt", path_ + ": " + errorText(r));
        InputPtr format(raw);
        // The MP3 demuxer's one audio stream (an ID3v2 picture comes as a
        // video stream beside it).
        for (unsigned i = 0; described && i < format->nb_streams; ++i) {
            AVCodecParameters* par = format->streams[i]->codecpar;
            if (par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            par->sample_rate = mp3Frames_->sampleRate;
            par->frame_size = static_cast<int>(mp3Frames_->samplesPerFrame);
            ffcompat::setDefaultLayout(par, mp3Frames_->channels);
        }
        const AVCodec* decoder = nullptr;
        r = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (r == AVERROR_STREAM_NOT_FOUND) throw pellorplugin::PluginError("NoAudio", path_ + " has no audio stream");
        if (r < 0) {
            // The stream is there but nothing here decodes it.
            for (unsigned i = 0; i < format->nb_streams; ++i) {
                const AVCodecParameters* par = format->streams[i]->codecpar;
                if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id == AV_CODEC_ID_NONE) {
                    throw pellorplugin::PluginError("UnknownCodec", path_ + ": unknown audio codec");
                }
            }
            throw pellorplugin::PluginError("CodecNotFound", path_ + ": " + errorText(r));
        }
        const int index = r;
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            if (static_cast<int>(i) != index) format->streams[i]->discard = AVDISCARD_ALL;
        }
        AVStream* stream = format->streams[index];
        const int channels = ffcompat::channels(stream->codecpar);
        if (channels < 1 || static_cast<std::size_t>(channels) > MAX_CHANNELS || stream->codecpar->sample_rate < 1) {
            throw pellorplugin::PluginError("FileCorrupt", path_ + ": impossible channel count or sample rate");
        }
        format_ = std::move(format);
        codec_.reset();
        decoder_ = decoder;
        streamIndex_ = index;
        // Media information never decodes: the decoder waits for the first
        // read (an AAC decoder's open is about 1.1 M instructions) where the
        // stream information already opened one on these parameters and
        // found the format it delivers. Elsewhere it opens here, so that a
        // codec it cannot open is refused by the open, as before.
        if (!formatKnownWithoutDecoder(*stream->codecpar)) openDecoder();
        // A plain layer III stream is read by its frame table.
        ownPackets_ = described && mp3Frames_->offsets.size() >= 2;
        packetsRead_ = 0;
        truncated_ = false;
        if (!packet_) packet_.reset(av_packet_alloc());
        if (!frame_) frame_.reset(av_frame_alloc());
        if (!packet_ || !frame_) throw std::bad_alloc();
    }

    /**
     * True when the stream information names the sample format that this
     * stream's decoder will report once open: it opened that decoder on the
     * same parameters and decoded with it. Only for decoders that fix their
     * format when they open, whatever the frames hold (others, DTS for one,
     * change it as they decode).
     */
    static bool formatKnownWithoutDecoder(const AVCodecParameters& par) {
        if (par.format == AV_SAMPLE_FMT_NONE) return false;
        return par.codec_id == AV_CODEC_ID_AAC || par.codec_id == AV_CODEC_ID_MP3;
    }

    /** The decoder opened and emptied, and nothing of the decode before a seek kept. */
    void restartDecoder() {
        openDecoder();
        avcodec_flush_buffers(codec_.get());
        dropResampling();
        pendingOffset_ = 0;
        pendingCount_ = 0;
        leadPending_ = 0;
        flushed_ = false;
        ended_ = false;
        readError_.clear();
        damagedAtEnd_ = false;
    }

    void openDecoder() {
        if (codec_) return;
        const AVStream* stream = format_->streams[streamIndex_];
        CodecPtr codec(avcodec_alloc_context3(decoder_));
        if (!codec) throw std::bad_alloc();
        int r = avcodec_parameters_to_context(codec.get(), stream->codecpar);
        if (r >= 0) {
            codec->pkt_timebase = stream->time_base;
            r = avcodec_open2(codec.get(), decoder_, nullptr);
        }
        if (r < 0) throw pellorplugin::PluginError("CodecNotFound", path_ + ": " + errorText(r));
        codec_ = std::move(codec);
    }

    void describe() {
        const AVStream* stream = format_->streams[streamIndex_];
        const AVCodecParameters* par = stream->codecpar;
        info_.sampleRate = par->sample_rate;
        info_.channels = static_cast<std::size_t>(ffcompat::channels(par));
        AudioDataType type = AUDIO_SINGLE;
        const AVSampleFormat delivered = codec_ ? codec_->sample_fmt : static_cast<AVSampleFormat>(par->format);
        if (!typeOfSampleFormat(delivered, type)) type = AUDIO_SINGLE;
        // 24-bit sources decode into the top of 32-bit samples.
        if (type == AUDIO_INT32 && par->bits_per_raw_sample == 24) type = AUDIO_INT24;
        info_.type = type;
        if (par->bits_per_raw_sample > 0) {
            info_.bitsPerSample = par->bits_per_raw_sample;
        } else if (av_get_bits_per_sample(par->codec_id) > 0) {
            info_.bitsPerSample = av_get_bits_per_sample(par->codec_id);
        }
        // Only a duration counted in whole samples (MPEG-4 keeps one, after
        // its edit list) is the stream's length; it also ends the decode, so
        // the encoder's padding after the last sample is never delivered.
        const bool sampleExact = stream->time_base.num == 1 && stream->time_base.den > 0 &&
                                 stream->time_base.den % par->sample_rate == 0;
        // A fragmented MPEG-4 file's edit list only shifts the timestamps
        // (FFmpeg 5.1): the stream starts before zero and the decoder keeps
        // the priming, which is dropped here. An unfragmented file starts at
        // zero, its priming already gone.
        const bool isoMedia = std::strstr(format_->iformat->name, "mp4") != nullptr;
        if (isoMedia && sampleExact && stream->start_time != AV_NOPTS_VALUE && stream->start_time < 0) {
            leadIn_ = static_cast<std::uint64_t>(
                av_rescale_q(-stream->start_time, stream->time_base, AVRational{1, par->sample_rate}));
        }
        if (sampleExact && stream->duration != AV_NOPTS_VALUE && stream->duration > 0 &&
            format_->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
            const auto samples = static_cast<std::uint64_t>(
                av_rescale_q(stream->duration, stream->time_base, AVRational{1, par->sample_rate}));
            if (samples > leadIn_) info_.totalSamples = samples - leadIn_;
        }
        // The count is exact only where the container counts what the
        // decoder gives: an MPEG-4 index of AAC or ALAC, a FLAC file's
        // stream header, and PCM anywhere.
        // Elsewhere it is the header's word, which odd files do not keep: a
        // FLAC in Ogg that lost a page stated 134,737 samples (its last
        // granule) and decoded 133,632, as ffmpeg does; an Opus track in
        // MPEG-4 stated 524,160 and decoded 485,184.
        const bool pcm = par->codec_id >= AV_CODEC_ID_FIRST_AUDIO && par->codec_id < AV_CODEC_ID_ADPCM_IMA_QT;
        const bool indexed = (isoMedia && (par->codec_id == AV_CODEC_ID_AAC || par->codec_id == AV_CODEC_ID_ALAC)) ||
                             std::strcmp(format_->iformat->name, "flac") == 0;
        if (info_.totalSamples && !pcm && !indexed) info_.totalExact = false;
        // Chained Ogg streams: the duration is the last one's granule.
        if (std::strcmp(format_->iformat->name, "ogg") == 0 && isChainedOgg(path_)) info_.totalSamples.reset();
        // An MPEG-4 index times every packet in samples: a seek lands on a
        // known one. Not for AAC: its noise substitution draws on a random
        // state that runs on from the first frame, so a decoder started
        // later fills noise bands with other noise (about 1e-5 off in a
        // plain sine from FFmpeg's encoder).
        timedPackets_ = isoMedia && sampleExact && par->codec_id == AV_CODEC_ID_ALAC;
        if (std::strcmp(format_->iformat->name, "mp3") != 0) {
            mp3Frames_.reset();  // frames a scan saw in another container are not its packets
        } else {
            // FFmpeg's MP3 length comes from the Xing/VBRI header or the bit
            // rate, counted before the gapless trim: the frames say more.
            if (!mp3Scanned_) mp3Frames_ = scanMp3Frames(path_);
            info_.totalSamples = mp3Frames_ ? std::optional<std::uint64_t>(mp3Frames_->length) : std::nullopt;
            info_.totalExact = true;
            // Streams of other rates joined on: FFmpeg's duration is the
            // first one's Xing header's (167,326 of 266,735 samples read),
            // where their frames, each at the first's rate, come close.
            if (!info_.totalSamples && (info_.totalSamples = estimateMp3Length(path_))) info_.totalExact = false;
            if (!info_.totalSamples && stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
                info_.totalSamples = static_cast<std::uint64_t>(
                    av_rescale_q(stream->duration, stream->time_base, AVRational{1, par->sample_rate}));
                info_.totalExact = false;
            }
        }
        info_.fileFormat = format_->iformat->name;
        info_.codec = avcodec_get_name(par->codec_id);
    }

    // Makes the next decoded frame pending; false at the end of the stream.
    bool decodeNext() {
        for (;;) {
            if (takeReady()) {
                if (pendingCount_ == 0) continue;
                return true;
            }
            if (ended_) return false;
            int r = avcodec_receive_frame(codec_.get(), frame_.get());
            if (r == 0) {
                acceptFrame();
                if (pendingCount_ == 0) continue;
                return true;
            }
            if (r == AVERROR_EOF) {
                if (resampler_) {
                    drainResampler();
                    continue;
                }
                endOfStream();
                return false;
            }
            if (isDamage(r)) {
                // A frame the decoder cannot make sense of is skipped, as
                // FFmpeg's own tools skip it; the frames after it decode.
                damaged_ = true;
                damagedAtEnd_ = true;
                continue;
            }
            if (r != AVERROR(EAGAIN)) {
                throw pellorplugin::PluginError("FileCorrupt", "decoding failed after sample " +
                                                                   std::to_string(position_) + ": " + errorText(r));
            }
            if (flushed_) {
                endOfStream();
                return false;
            }
            if (ownPackets_) {
                if (nextOwnPacket()) {
                    sendPacket();
                } else {
                    flush();
                }
                continue;
            }
            r = av_read_frame(format_.get(), packet_.get());
            if (r == AVERROR_EOF) {
                // An MPEG-4 index names every packet; the file ending before
                // the last of them is cut (its data past the end of the file).
                if (std::strstr(format_->iformat->name, "mp4") != nullptr &&
                    packetsRead_ < static_cast<std::uint64_t>(
                                       std::max(0, avformat_index_get_entries_count(format_->streams[streamIndex_])))) {
                    truncated_ = true;
                }
                flush();
                continue;
            }
            if (r < 0) {
                // A read that fails (a cut last packet: EIO) ends the stream
                // as the end of the file does: the frames the decoder holds
                // come out, and the error after them. Thrown here, it took
                // the samples of the read under way with it, as many as the
                // records happened to leave there (12,288 or 16,384 of a
                // cut WavPack file's 22,050).
                readError_ = "reading failed: " + errorText(r);
                // What FFmpeg says of a packet the file's end cuts off.
                readErrorKey_ = r == AVERROR(EIO) || r == AVERROR_INVALIDDATA ? "FileCorrupt" : "ReadFailed";
                flush();
                continue;
            }
            if (packet_->stream_index != streamIndex_) {
                av_packet_unref(packet_.get());
                continue;
            }
            if (startsBeforeTheTable()) continue;
            sendPacket();
        }
    }

    // The end of the packets: the decoder gives what it holds.
    void flush() {
        flushed_ = true;
        const int r = avcodec_send_packet(codec_.get(), nullptr);
        if (r < 0 && r != AVERROR_EOF) {
            throw pellorplugin::PluginError("FileCorrupt", "flushing the decoder failed: " + errorText(r));
        }
    }

    // Decoded samples dropped at the start: the container's priming, and
    // with packets of our own the encoder's delay that the demuxer would
    // have asked the decoder to trim.
    std::uint64_t startDrop() const { return leadIn_ + (ownPackets_ ? mp3Frames_->skip : 0); }

    /**
     * The next frame of the table as a packet, read from the file through
     * the demuxer's I/O: what FFmpeg's MP3 demuxer and parser deliver for a
     * plain stream (the same bytes, one frame a packet, zeros after it),
     * without reading the file in 1 KiB packets that the parser copies into
     * frames, five allocations and a copy a frame. False at the end of the
     * table or of the file.
     */
    bool nextOwnPacket() {
        const std::vector<std::uint64_t>& offsets = mp3Frames_->offsets;
        if (nextFrame_ + 1 >= offsets.size()) return false;
        const std::uint64_t from = offsets[nextFrame_];
        const std::uint64_t bytes = offsets[nextFrame_ + 1] - from;
        if (bytes > OWN_PACKET_BYTES) throw pellorplugin::PluginError("Unexpected", path_ + ": an MP3 frame too large");
        if (!packetPool_) {
            packetPool_.reset(av_buffer_pool_init(OWN_PACKET_BYTES + AV_INPUT_BUFFER_PADDING_SIZE, nullptr));
            if (!packetPool_) throw std::bad_alloc();
        }
        AVIOContext* io = format_->pb;
        if (avio_tell(io) != static_cast<std::int64_t>(from) && avio_seek(io, static_cast<std::int64_t>(from), SEEK_SET) < 0)
            throw pellorplugin::PluginError("ReadFailed", path_ + ": cannot reach MP3 frame " + std::to_string(nextFrame_));
        AVBufferRef* buffer = av_buffer_pool_get(packetPool_.get());
        if (buffer == nullptr) throw std::bad_alloc();
        const int got = avio_read(io, buffer->data, static_cast<int>(bytes));
        if (got != static_cast<int>(bytes)) {
            av_buffer_unref(&buffer);
            // A file shorter than its table ends there, as the demuxer's would.
            if (got < 0 && got != AVERROR_EOF) throw pellorplugin::PluginError("ReadFailed", "reading failed: " + errorText(got));
            return false;
        }
        std::memset(buffer->data + bytes, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        packet_->buf = buffer;
        packet_->data = buffer->data;
        packet_->size = static_cast<int>(bytes);
        packet_->pos = static_cast<std::int64_t>(from);
        packet_->stream_index = streamIndex_;
        ++nextFrame_;
        return true;
    }

    /**
     * Holds the demuxer's first packet against the MP3 frame table. Where
     * the demuxer did not find the stream where the table did (zero bytes
     * between a tag and the stream, a tag whose stated size falls short,
     * junk with a false sync), it decodes what lies before the first audio
     * frame as audio, or misses the gapless header and trims nothing. The
     * decode then starts at the table's first frame and is trimmed by the
     * table, as it is for a clean file. True when the packet was dropped.
     */
    bool startsBeforeTheTable() {
        if (startChecked_) return false;
        startChecked_ = true;
        if (!mp3Frames_ || mp3Frames_->offsets.empty() || byteSeeked_ || position_ != 0 || packet_->pos < 0)
            return false;
        const std::uint64_t first = mp3Frames_->offsets.front();
        const auto pos = static_cast<std::uint64_t>(packet_->pos);
        if (pos > first) return false;
        if (pos == first) {
            std::size_t sideSize = 0;
            const std::uint8_t* side = av_packet_get_side_data(packet_.get(), AV_PKT_DATA_SKIP_SAMPLES, &sideSize);
            const bool trims = side != nullptr && sideSize >= 4 && (side[0] | side[1] | side[2] | side[3]) != 0;
            if (trims || mp3Frames_->skip == 0) return false;
            leadPending_ += mp3Frames_->skip;
            return false;
        }
        av_packet_unref(packet_.get());
        if (av_seek_frame(format_.get(), -1, static_cast<std::int64_t>(first), AVSEEK_FLAG_BYTE) < 0)
            throw pellorplugin::PluginError("ReadFailed", path_ + ": cannot reach the first MP3 frame");
        if (codec_) avcodec_flush_buffers(codec_.get());
        byteSeeked_ = true;
        leadPending_ += mp3Frames_->skip;
        return true;
    }

    // Damage that left nothing to deliver is the file's error, not an empty file.
    void endOfStream() {
        ended_ = true;
        if (damaged_ && !decodedAny_) {
            throw pellorplugin::PluginError("FileCorrupt", path_ + ": no frame of the audio stream decodes");
        }
        // A stream whose header states its exact length and in which the
        // demuxer finds no frame at all (32-bit FLAC, whose frame headers
        // FFmpeg 5.1 takes for reserved ones) is not an empty file.
        if (!decodedAny_ && position_ == 0 && info_.totalExact && info_.totalSamples.value_or(0) > 0) {
            throw pellorplugin::PluginError("FileCorrupt", path_ + ": no frame of the audio stream found, where its header "
                                                               "states " + std::to_string(*info_.totalSamples) +
                                                               " samples");
        }
    }

    void acceptFrame() {
        const bool foreign = static_cast<std::size_t>(ffcompat::channels(frame_.get())) != info_.channels ||
                             frame_->sample_rate != static_cast<int>(info_.sampleRate);
        if (foreign || resampler_) {
            resampleFrame(foreign);
            pendingOffset_ = 0;
            pendingCount_ = 0;
            return;
        }
        makePending();
    }

    void makePending() {
        if (!typeOfSampleFormat(static_cast<AVSampleFormat>(frame_->format), frameType_)) {
            throw pellorplugin::PluginError("CodecNotFound", "the decoder gives an unusable sample format");
        }
        framePlanar_ = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame_->format)) != 0;
        frameInt64_ = av_get_packed_sample_fmt(static_cast<AVSampleFormat>(frame_->format)) == AV_SAMPLE_FMT_S64;
        pendingOffset_ = 0;
        pendingCount_ = frame_->nb_samples > 0 ? static_cast<std::size_t>(frame_->nb_samples) : 0;
        decodedAny_ = decodedAny_ || pendingCount_ > 0;
        if (pendingCount_ > 0) damagedAtEnd_ = false;
    }

    // Frames of another rate or channel count than the stream's first (an
    // MP3 whose MPEG-1 part is followed by an MPEG-2 one) are resampled to
    // the first's, as ffmpeg's tool resamples them: a resampler with its
    // default settings for each run of frames of one format, drained where
    // the run ends. A frame of the stream's own format after such a run
    // passes as it is.
    void resampleFrame(bool foreign) {
        if (resampler_ && !sameFormat(frame_.get(), resampledFrom_.get())) drainResampler();
        if (!foreign) {
            FramePtr own(av_frame_alloc());
            if (!own) throw std::bad_alloc();
            av_frame_move_ref(own.get(), frame_.get());
            ready_.push_back(std::move(own));
            return;
        }
        if (!resampler_) {
            SwrContext* made = nullptr;
#if VMM_FF_CH_LAYOUT
            AVChannelLayout layout{};
            av_channel_layout_default(&layout, static_cast<int>(info_.channels));
            const int r = swr_alloc_set_opts2(&made, &layout, static_cast<AVSampleFormat>(frame_->format),
                                              static_cast<int>(info_.sampleRate), &frame_->ch_layout,
                                              static_cast<AVSampleFormat>(frame_->format), frame_->sample_rate, 0,
                                              nullptr);
            av_channel_layout_uninit(&layout);
#else
            const std::int64_t inLayout = frame_->channel_layout != 0
                                              ? static_cast<std::int64_t>(frame_->channel_layout)
                                              : av_get_default_channel_layout(frame_->channels);
            made = swr_alloc_set_opts(nullptr, av_get_default_channel_layout(static_cast<int>(info_.channels)),
                                      static_cast<AVSampleFormat>(frame_->format), static_cast<int>(info_.sampleRate),
                                      inLayout, static_cast<AVSampleFormat>(frame_->format), frame_->sample_rate, 0,
                                      nullptr);
            const int r = made ? 0 : AVERROR(ENOMEM);
#endif
            resampler_.reset(made);
            if (r < 0 || !made || swr_init(made) < 0) {
                throw pellorplugin::PluginError("StreamFormatChanged",
                                                "the channels or the rate change mid-stream, and no resampler for it");
            }
            resampledFrom_.reset(av_frame_alloc());
            if (!resampledFrom_) throw std::bad_alloc();
            av_frame_copy_props(resampledFrom_.get(), frame_.get());
            resampledFrom_->format = frame_->format;
            resampledFrom_->sample_rate = frame_->sample_rate;
#if VMM_FF_CH_LAYOUT
            av_channel_layout_copy(&resampledFrom_->ch_layout, &frame_->ch_layout);
#else
            resampledFrom_->channels = frame_->channels;
            resampledFrom_->channel_layout = frame_->channel_layout;
#endif
        }
        convertInto(frame_.get());
        av_frame_unref(frame_.get());
    }

    // The resampler's output for `in` (null: what it still holds) onto the ready frames.
    void convertInto(const AVFrame* in) {
        FramePtr out(av_frame_alloc());
        if (!out) throw std::bad_alloc();
        out->format = resampledFrom_->format;
        out->sample_rate = static_cast<int>(info_.sampleRate);
#if VMM_FF_CH_LAYOUT
        av_channel_layout_default(&out->ch_layout, static_cast<int>(info_.channels));
#else
        out->channels = static_cast<int>(info_.channels);
        out->channel_layout = static_cast<std::uint64_t>(av_get_default_channel_layout(out->channels));
#endif
        const int r = swr_convert_frame(resampler_.get(), out.get(), in);
        if (r < 0) {
            throw pellorplugin::PluginError("FileCorrupt", "resampling a part of another rate failed: " + errorText(r));
        }
        if (out->nb_samples > 0) ready_.push_back(std::move(out));
    }

    void drainResampler() {
        for (std::size_t before = ready_.size();; before = ready_.size()) {
            convertInto(nullptr);
            if (ready_.size() == before) break;
        }
        resampler_.reset();
        resampledFrom_.reset();
    }

    void dropResampling() {
        resampler_.reset();
        resampledFrom_.reset();
        ready_.clear();
    }

    static bool sameFormat(const AVFrame* a, const AVFrame* b) {
        return a->format == b->format && a->sample_rate == b->sample_rate &&
#if VMM_FF_CH_LAYOUT
               av_channel_layout_compare(&a->ch_layout, &b->ch_layout) == 0;
#else
               a->channels == b->channels && a->channel_layout == b->channel_layout;
#endif
    }

    // The next resampled or passed-on frame into frame_; false when there is none.
    bool takeReady() {
        if (ready_.empty()) return false;
        av_frame_unref(frame_.get());
        av_frame_move_ref(frame_.get(), ready_.front().get());
        ready_.pop_front();
        makePending();
        return true;
    }

    void copyPending(unsigned char* out, std::size_t n) {
        const std::size_t channels = info_.channels;
        if (frameInt64_) {
            copyInt64(out, n);
            return;
        }
        const std::size_t inSize = vmmaudio::sampleSize(frameType_);
        if (framePlanar_ && channels == 2 && frameType_ == info_.type &&
            vmmaudio::interleaveStereo(frameType_, frame_->extended_data[0] + pendingOffset_ * inSize,
                                       frame_->extended_data[1] + pendingOffset_ * inSize, out, n)) {
            return;
        }
        if (framePlanar_) {
            const std::size_t outSize = vmmaudio::sampleSize(info_.type);
            for (std::size_t c = 0; c < channels; ++c) {
                vmmaudio::convertSamples(frameType_, frame_->extended_data[c] + pendingOffset_ * inSize, 1,
                                         info_.type, out + c * outSize, channels, n);
            }
        } else {
            vmmaudio::convertSamples(frameType_, frame_->data[0] + pendingOffset_ * inSize * channels, 1,
                                     info_.type, out, 1, n * channels);
        }
    }

    // 64-bit integers to doubles in [-1, 1), then to the type delivered.
    void copyInt64(unsigned char* out, std::size_t n) {
        const std::size_t channels = info_.channels;
        std::vector<double> values(n * channels);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t c = 0; c < channels; ++c) {
                std::int64_t v = 0;
                const unsigned char* from =
                    framePlanar_ ? frame_->extended_data[c] + (pendingOffset_ + i) * 8
                                 : frame_->data[0] + ((pendingOffset_ + i) * channels + c) * 8;
                std::memcpy(&v, from, 8);
                values[i * channels + c] = static_cast<double>(v) / 9223372036854775808.0;
            }
        }
        vmmaudio::convertSamples(AUDIO_DOUBLE, reinterpret_cast<const unsigned char*>(values.data()), 1, info_.type,
                                 out, 1, n * channels);
    }

    std::string path_;
    // Before format_, which points at it until it is closed.
    vmmff::Interrupt interrupt_;
    InputPtr format_;
    CodecPtr codec_;  // empty until the first read where the open may leave it so
    const AVCodec* decoder_ = nullptr;
    PacketPtr packet_;
    FramePtr frame_;
    struct ResamplerDeleter {
        void operator()(SwrContext* s) const noexcept { swr_free(&s); }
    };
    std::unique_ptr<SwrContext, ResamplerDeleter> resampler_;  // for frames of another format than the stream's
    FramePtr resampledFrom_;          // the format resampler_ takes
    std::deque<FramePtr> ready_;      // frames resampled or passed on, not yet pending
    int streamIndex_ = -1;
    SourceInfo info_;
    AudioDataType frameType_ = AUDIO_SINGLE;
    bool framePlanar_ = false;
    bool frameInt64_ = false;
    std::size_t pendingOffset_ = 0;
    std::size_t pendingCount_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t discard_ = 0;
    std::uint64_t leadIn_ = 0;       // priming the decoder delivers and the file hides
    std::uint64_t leadPending_ = 0;  // of it, still to drop
    bool flushed_ = false;
    bool ended_ = false;
    bool damaged_ = false;  // a packet or frame was skipped as undecodable
    bool decodedAny_ = false;
    bool damagedAtEnd_ = false;  // no frame has decoded since the last damage
    std::string readError_;      // the demuxer's failure that ended the stream; empty: none
    std::string readErrorKey_;
    std::uint64_t packetsRead_ = 0;  // of our stream, since the open
    bool truncated_ = false;         // the file ended before its index did
    std::optional<Mp3Frames> mp3Frames_;  // an MP3 stream's frames, where they chain
    bool mp3Scanned_ = false;             // mp3Frames_ holds the scan's answer, empty or not
    bool timedPackets_ = false;           // packet times are exact sample positions
    bool startChecked_ = false;           // the first packet was held against the frame table
    bool byteSeeked_ = false;             // reading on from a seek by byte offset
    // Packets of our own, one frame of the table each (nextOwnPacket).
    static constexpr std::size_t OWN_PACKET_BYTES = 4096;  // above any layer III frame (1,441 bytes)
    struct PoolDeleter {
        void operator()(AVBufferPool* pool) const noexcept { av_buffer_pool_uninit(&pool); }
    };
    bool ownPackets_ = false;
    std::size_t nextFrame_ = 0;  // of the table, the next packet's
    std::unique_ptr<AVBufferPool, PoolDeleter> packetPool_;
};

class AacSink final : public AudioSink {
public:
    AacSink(const std::string& path, const SinkSettings& settings) {
        const AVCodec* encoder = avcodec_find_encoder_by_name("aac");
        if (encoder == nullptr) throw pellorplugin::PluginError("CodecNotFound", "FFmpeg has no AAC encoder");
        const CheckedSettings checked = checkWriteSettings(writeRulesFor(WriteFormat::Aac), settings);
        channels_ = checked.channels;
        const int rate = checked.sampleRate;
        bool rateKnown = false;
        for (const int* r = ffcompat::supportedSampleRates(encoder); r != nullptr && *r != 0; ++r) {
            rateKnown = rateKnown || *r == rate;
        }
        if (!rateKnown) {
            throw pellorplugin::PluginError("UnsupportedSampleRate", "AAC does not take " + std::to_string(rate) + " Hz");
        }
        // The encoder spends at most 6144 bits per channel and 1024-sample frame.
        const double maxBitRate = 6144.0 * rate / 1024.0 * static_cast<double>(channels_);
        if (!(settings.bitRate >= 1000.0) || settings.bitRate > maxBitRate) {
            throw pellorplugin::PluginError("UnsupportedBitRate", "the AAC bit rate must lie between 1000 and " +
                                                                      std::to_string(static_cast<long>(maxBitRate)));
        }
        AVFormatContext* raw = nullptr;
        vmmff::prepareFfmpeg();
        int r = avformat_alloc_output_context2(&raw, nullptr, "mp4", path.c_str());
        if (r < 0 || raw == nullptr) throw pellorplugin::PluginError("Unexpected", "no MPEG-4 muxer: " + errorText(r));
        output_.reset(raw);

        codec_.reset(avcodec_alloc_context3(encoder));
        if (!codec_) throw std::bad_alloc();
        codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        codec_->sample_rate = rate;
        codec_->bit_rate = static_cast<int64_t>(settings.bitRate);
        codec_->time_base = AVRational{1, rate};
        ffcompat::setDefaultLayout(codec_.get(), static_cast<int>(channels_));
        if (output_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        r = avcodec_open2(codec_.get(), encoder, nullptr);
        if (r < 0) throw pellorplugin::PluginError("Unexpected", "cannot open the AAC encoder: " + errorText(r));

        stream_ = avformat_new_stream(output_.get(), nullptr);
        if (stream_ == nullptr) throw std::bad_alloc();
        stream_->time_base = codec_->time_base;
        r = avcodec_parameters_from_context(stream_->codecpar, codec_.get());
        if (r < 0) throw pellorplugin::PluginError("Unexpected", errorText(r));

        probeWritable(path);
        r = avio_open(&output_->pb, path.c_str(), AVIO_FLAG_WRITE);
        if (r < 0) throw pellorplugin::PluginError("FilePermissionDenied", "cannot create " + path + ": " + errorText(r));
        path_ = path;
        rate_ = rate;
        // While writing, the file is fragmented so that a full disk or a
        // crash leaves the fragments before it readable; finish() remuxes it
        // into an ordinary movie (see there). frag_custom: this sink cuts the
        // fragments and so knows where the last whole one ends. delay_moov:
        // the header waits for the first packet, so its edit list hides the
        // encoder's priming.
        AVDictionary* muxerOptions = nullptr;
        av_dict_set(&muxerOptions, "movflags", "frag_custom+delay_moov+default_base_moof", 0);
        av_dict_set_int(&muxerOptions, "movie_timescale", rate, 0);
        r = avformat_write_header(output_.get(), &muxerOptions);
        av_dict_free(&muxerOptions);
        if (r < 0) throw pellorplugin::PluginError("Unexpected", "cannot write the MPEG-4 header: " + errorText(r));

        frameSize_ = codec_->frame_size > 0 ? static_cast<std::size_t>(codec_->frame_size) : 1024;
        packetsPerFragment_ = (static_cast<std::int64_t>(rate) * FRAGMENT_SECONDS + static_cast<std::int64_t>(frameSize_) - 1) /
                              static_cast<std::int64_t>(frameSize_);
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!frame_ || !packet_) throw std::bad_alloc();
        frame_->format = codec_->sample_fmt;
        frame_->sample_rate = rate;
        frame_->nb_samples = static_cast<int>(frameSize_);
        ffcompat::copyLayout(frame_.get(), codec_.get());
        r = av_frame_get_buffer(frame_.get(), 0);
        if (r < 0) throw std::bad_alloc();
    }

    AudioDataType sampleType() const override { return AUDIO_SINGLE; }
    std::size_t channels() const override { return channels_; }

    void write(const unsigned char* data, std::size_t frames) override {
        if (finished_) throw pellorplugin::PluginError("Unexpected", "the file is already finished");
        if (failed_) throw pellorplugin::PluginError("Unexpected", "an earlier failure ended " + path_);
        const float* samples = reinterpret_cast<const float*>(data);
        std::size_t done = 0;
        try {
            while (done < frames) {
                if (filled_ == 0) {
                    const int r = av_frame_make_writable(frame_.get());
                    if (r < 0) throw std::bad_alloc();
                }
                const std::size_t n = std::min(frameSize_ - filled_, frames - done);
                for (std::size_t c = 0; c < channels_; ++c) {
                    float* plane = reinterpret_cast<float*>(frame_->extended_data[c]) + filled_;
                    const float* in = samples + done * channels_ + c;
                    for (std::size_t i = 0; i < n; ++i) plane[i] = in[i * channels_];
                }
                filled_ += n;
                done += n;
                if (filled_ == frameSize_) sendFrame();
            }
        } catch (...) {
            fail();
            throw;
        }
    }

    void finish() override {
        if (finished_) return;
        finished_ = true;
        if (failed_) {
            throw pellorplugin::PluginError("Unexpected", "writing " + path_ +
                                                              " failed; it keeps the whole fragments written before");
        }
        try {
            if (filled_ > 0) sendFrame();
            encode(nullptr);
            int r = av_write_trailer(output_.get());
            if (r >= 0) avio_flush(output_->pb);
            if (r >= 0 && output_->pb->error < 0) r = output_->pb->error;
            if (r >= 0) r = avio_closep(&output_->pb);
            if (r < 0) throw pellorplugin::PluginError("Unexpected", "cannot finish " + path_ + ": " + errorText(r));
        } catch (...) {
            fail();
            throw;
        }
        // Without a packet the ordinary movie would drop the track and read
        // as "no audio"; the fragmented one keeps it, 0 samples long.
        if (packetsWritten_ > 0) remuxUnfragmented();
    }

    ~AacSink() override {
        // An unfinished MPEG-4 file has no index; finish it so that what was
        // written stays readable.
        if (!finished_ && output_ && output_->pb != nullptr) {
            try {
                finish();
            } catch (...) {
            }
        }
    }

private:
    // About a second of sound a fragment: a 290-byte index each at 48 kHz
    // stereo, 128 kbit/s, the file 0.8 % larger than the unfragmented one
    // until close. A full disk loses up to that second.
    static constexpr std::int64_t FRAGMENT_SECONDS = 1;

    void sendFrame() {
        frame_->nb_samples = static_cast<int>(filled_);
        frame_->pts = samplesSent_;
        samplesSent_ += static_cast<int64_t>(filled_);
        filled_ = 0;
        encode(frame_.get());
        frame_->nb_samples = static_cast<int>(frameSize_);
    }

    void encode(AVFrame* frame) {
        int r = avcodec_send_frame(codec_.get(), frame);
        if (r < 0) throw pellorplugin::PluginError("Unexpected", "AAC encoding failed: " + errorText(r));
        for (;;) {
            r = avcodec_receive_packet(codec_.get(), packet_.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            if (r < 0) throw pellorplugin::PluginError("Unexpected", "AAC encoding failed: " + errorText(r));
            av_packet_rescale_ts(packet_.get(), codec_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            // The demuxer reads a fragment's last packet as a whole frame
            // long (FFmpeg 5.1); the remux puts back the length written.
            if (packetsWritten_ == 0) firstPts_ = packet_->pts;
            if (packet_->duration != static_cast<int64_t>(frameSize_)) {
                otherDurations_.emplace_back(packetsWritten_, packet_->duration);
            }
            r = av_interleaved_write_frame(output_.get(), packet_.get());
            if (r < 0) throw pellorplugin::PluginError("Unexpected", "writing failed (disk full?): " + errorText(r));
            if (++packetsWritten_ - fragments_.packetsCut() >= packetsPerFragment_) cutFragment();
        }
    }

    /** The packets so far as one fragment, on disk. */
    void cutFragment() {
        const int r = fragments_.cut(output_.get(), packetsWritten_);
        if (r < 0) throw pellorplugin::PluginError("Unexpected", "writing failed (disk full?): " + errorText(r));
    }

    /** After a failure the file keeps only the fragments written whole. */
    void fail() {
        failed_ = true;
        fragments_.keepWholeFragments(output_.get(), path_);
    }

    /**
     * Copies the finished fragments, packet for packet, into an ordinary
     * movie beside the file and puts it in the file's place. FFmpeg 5.1 does
     * not trim a fragmented file by its edit list, so its tools would decode
     * the priming and count the padding; the ordinary movie reads exactly as
     * many samples as were written. When this fails the fragmented file
     * stays, whole and readable, and the error is reported.
     */
    void remuxUnfragmented() {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::path target = fs::u8path(path_);
        // Through a link, the file it leads to is the one replaced, as it was the one written.
        if (fs::is_symlink(target, ec)) target = fs::canonical(target, ec);
        if (ec) target = fs::u8path(path_);
        const fs::path temporary = target.parent_path() / fs::u8path("." + target.filename().u8string() + ".remux");
        const std::string temporaryName = temporary.u8string();
        std::string error;
        bool created = false;
        try {
            error = copyPackets(temporaryName, created);
        } catch (const std::bad_alloc&) {
            error = "out of memory";
        }
        if (error.empty()) {
            fs::rename(temporary, target, ec);
            if (ec) error = "cannot replace it: " + ec.message();
        }
        if (!error.empty()) {
            // Only what this sink made: the name may be taken by something else.
            if (created) fs::remove(temporary, ec);
            throw pellorplugin::PluginError("Unexpected", "cannot rewrite " + path_ +
                                                              " unfragmented (it stays fragmented): " + error);
        }
    }

    /** Writes the packets of the fragmented file into an unfragmented one at `to`; the error, or "". */
    std::string copyPackets(const std::string& to, bool& created) {
        AVFormatContext* raw = nullptr;
        int r = avformat_open_input(&raw, path_.c_str(), nullptr, nullptr);
        if (r < 0) return "cannot read it back: " + errorText(r);
        InputPtr input(raw);
        if (input->nb_streams != 1) return "it does not hold one stream";
        const AVStream* from = input->streams[0];
        raw = nullptr;
        r = avformat_alloc_output_context2(&raw, nullptr, "mp4", to.c_str());
        if (r < 0 || raw == nullptr) return "no MPEG-4 muxer: " + errorText(r);
        OutputPtr output(raw);
        AVStream* stream = avformat_new_stream(output.get(), nullptr);
        if (stream == nullptr) throw std::bad_alloc();
        // The encoder's parameters, not the demuxer's view of them, so that
        // the movie is the one written straight from the encoder.
        r = avcodec_parameters_copy(stream->codecpar, stream_->codecpar);
        if (r < 0) return errorText(r);
        stream->time_base = stream_->time_base;
        r = avio_open(&output->pb, to.c_str(), AVIO_FLAG_WRITE);
        if (r < 0) return "cannot create " + to + ": " + errorText(r);
        created = true;
        AVDictionary* options = nullptr;
        av_dict_set_int(&options, "movie_timescale", rate_, 0);
        r = avformat_write_header(output.get(), &options);
        av_dict_free(&options);
        if (r < 0) return "cannot write the header: " + errorText(r);
        PacketPtr packet(av_packet_alloc());
        if (!packet) throw std::bad_alloc();
        std::int64_t copied = 0;
        std::int64_t pts = firstPts_;
        std::size_t other = 0;
        for (;;) {
            r = av_read_frame(input.get(), packet.get());
            if (r == AVERROR_EOF) break;
            if (r < 0) return "cannot read it back: " + errorText(r);
            av_packet_rescale_ts(packet.get(), from->time_base, stream->time_base);
            if (packet->pts != pts || packet->dts != pts) {
                return "packet " + std::to_string(copied) + " read back at " + std::to_string(packet->pts) +
                       ", written at " + std::to_string(pts);
            }
            packet->duration = static_cast<int64_t>(frameSize_);
            if (other < otherDurations_.size() && otherDurations_[other].first == copied) {
                packet->duration = otherDurations_[other++].second;
            }
            pts += packet->duration;
            packet->stream_index = stream->index;
            packet->pos = -1;
            r = av_interleaved_write_frame(output.get(), packet.get());
            if (r < 0) return "writing failed (disk full?): " + errorText(r);
            ++copied;
        }
        if (copied != packetsWritten_) {
            return "read back " + std::to_string(copied) + " of " + std::to_string(packetsWritten_) + " packets";
        }
        r = av_write_trailer(output.get());
        if (r >= 0) avio_flush(output->pb);
        if (r >= 0 && output->pb->error < 0) r = output->pb->error;
        if (r >= 0) r = avio_closep(&output->pb);
        if (r < 0) return "cannot finish it: " + errorText(r);
        return "";
    }

    OutputPtr output_;
    CodecPtr codec_;
    FramePtr frame_;
    PacketPtr packet_;
    AVStream* stream_ = nullptr;  // owned by output_
    std::size_t channels_ = 0;
    std::size_t frameSize_ = 1024;
    std::size_t filled_ = 0;
    int64_t samplesSent_ = 0;
    std::string path_;
    int rate_ = 0;
    std::int64_t packetsPerFragment_ = 1;
    std::int64_t packetsWritten_ = 0;  // packets handed to the muxer
    vmmff::FragmentCuts fragments_;    // until the first cut the file is whole up to byte 0
    std::int64_t firstPts_ = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> otherDurations_;  // (packet, duration) unlike frameSize_
    bool failed_ = false;
    bool finished_ = false;
};

}  // namespace

std::unique_ptr<AudioSource> openFfmpegSource(const std::string& path) {
    return std::make_unique<FfmpegSource>(path);
}

std::unique_ptr<AudioSink> createFfmpegAacSink(const std::string& path, const SinkSettings& settings) {
    return std::make_unique<AacSink>(path, settings);
}

}  // namespace vmmaudiodevice
