// A second decoder behind libsndfile, and the channel orders of the formats
// whose own order is not WAV's.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AudioBackend.hpp"
#include "vmmaudio/AudioRecord.hpp"
#include "vmmaudio/SampleConversion.hpp"

namespace vmmaudiodevice {

namespace {

// libsndfile stops at the first frame it cannot decode, and at bytes after
// a FLAC file's last frame (a tag, padding); it opens some files whose codec
// it then cannot decode at all. FFmpeg decodes past what it can skip. So
// when libsndfile fails, or ends short of a length the file states, or ends
// without a single sample, FFmpeg reads the file from where libsndfile
// stopped: decoding from the start and dropping what was delivered keeps the
// samples continuous (both decoders are exact for PCM and FLAC, and drop the
// same priming for lossy codecs). Only when FFmpeg fails too does the error
// reach the reader, after every sample either decoder got.
class ChainedSource final : public AudioSource {
public:
    ChainedSource(std::unique_ptr<AudioSource> first, std::string path)
        : first_(std::move(first)), path_(std::move(path)), info_(first_->info()),
          firstPlain_(first_->readsPlainSamples()) {}

    const SourceInfo& info() const override { return info_; }

    // FFmpeg takes over only from a damaged file, and reads it from the same
    // local file without waiting.
    bool readsPlainSamples() const override { return !second_ && firstPlain_; }

    void seek(std::uint64_t frame) override {
        if (!second_) {
            try {
                first_->seek(frame);
                position_ = frame;
                return;
            } catch (const pellorplugin::PluginError&) {
                // libsndfile's seek fails where its reads do not: a FLAC
                // whose stream header misstates its block sizes, damage
                // between its seek table and the target. FFmpeg gets there
                // by decoding.
                const std::uint64_t before = position_;
                position_ = frame;
                if (switchToSecond()) return;
                position_ = before;
                throw;
            }
        }
        second_->seek(frame);
        position_ = frame;
    }

    std::size_t read(unsigned char* out, std::size_t frames) override {
        if (!second_) {
            try {
                const std::size_t n = first_->read(out, frames);
                if (n > 0 || position_ > 0 || !switchToSecond()) {
                    position_ += n;
                    return n;
                }
                // libsndfile found no sample at all: FFmpeg may.
            } catch (const pellorplugin::PluginError&) {
                if (!switchToSecond()) throw;
            }
        }
        return readSecond(out, frames);
    }

private:
    bool switchToSecond() {
        if (triedSecond_) return false;
        triedSecond_ = true;
        std::unique_ptr<AudioSource> second;
        try {
            second = openFfmpegSource(path_);
        } catch (const pellorplugin::PluginError&) {
            return false;
        }
        const SourceInfo& other = second->info();
        if (other.channels != info_.channels || other.sampleRate != info_.sampleRate) return false;
        try {
            second->seek(position_);
        } catch (const pellorplugin::PluginError&) {
            return false;
        }
        second_ = std::move(second);
        return true;
    }

    std::size_t readSecond(unsigned char* out, std::size_t frames) {
        // The length stated at open, when it was exact, holds whichever
        // decoder delivers: FFmpeg decodes frames past a FLAC's stated
        // total (a fuzzed file stating 58 samples held 100).
        if (info_.totalSamples && info_.totalExact) {
            if (position_ >= *info_.totalSamples) return 0;
            frames = static_cast<std::size_t>(std::min<std::uint64_t>(frames, *info_.totalSamples - position_));
        }
        const AudioDataType from = second_->info().type;
        std::size_t n = 0;
        if (from == info_.type) {
            n = second_->read(out, frames);
        } else {
            scratch_.resize(vmmaudio::checkedBytes(frames, info_.channels, vmmaudio::sampleSize(from), "Unexpected"));
            n = second_->read(scratch_.data(), frames);
            vmmaudio::convertSamples(from, scratch_.data(), 1, info_.type, out, 1, n * info_.channels);
        }
        // FFmpeg decides the end: damage it decoded past ends normally, a
        // cut stream in its own error.
        position_ += n;
        return n;
    }

    std::unique_ptr<AudioSource> first_;
    std::unique_ptr<AudioSource> second_;
    std::string path_;
    SourceInfo info_;
    const bool firstPlain_;  // fixed for the first decoder's life; asked at every record
    std::uint64_t position_ = 0;
    bool triedSecond_ = false;
    std::vector<unsigned char> scratch_;
};

// Vorbis channel order, which Opus mapping family 1 shares:
// for each channel count, the file's channel that holds each WAV channel.
const unsigned char VORBIS_3[] = {0, 2, 1};
const unsigned char VORBIS_5[] = {0, 2, 1, 3, 4};
const unsigned char VORBIS_6[] = {0, 2, 1, 5, 3, 4};
const unsigned char VORBIS_7[] = {0, 2, 1, 6, 5, 3, 4};
const unsigned char VORBIS_8[] = {0, 2, 1, 7, 5, 6, 3, 4};

}  // namespace

std::unique_ptr<AudioSource> withSecondDecoder(std::unique_ptr<AudioSource> first, const std::string& path) {
    return std::make_unique<ChainedSource>(std::move(first), path);
}

const unsigned char* vorbisOrderFor(std::size_t channels) {
    switch (channels) {
        case 3: return VORBIS_3;
        case 5: return VORBIS_5;
        case 6: return VORBIS_6;
        case 7: return VORBIS_7;
        case 8: return VORBIS_8;
        default: return nullptr;  // 1, 2 and 4 channels: the same order
    }
}

void permuteChannels(unsigned char* data, std::size_t frames, std::size_t channels, std::size_t sampleBytes,
                     const unsigned char* order) {
    if (order == nullptr) return;
    unsigned char frame[8 * 8];
    const std::size_t frameBytes = channels * sampleBytes;
    for (std::size_t i = 0; i < frames; ++i) {
        unsigned char* at = data + i * frameBytes;
        std::memcpy(frame, at, frameBytes);
        for (std::size_t c = 0; c < channels; ++c) std::memcpy(at + c * sampleBytes, frame + order[c] * sampleBytes, sampleBytes);
    }
}

}  // namespace vmmaudiodevice
