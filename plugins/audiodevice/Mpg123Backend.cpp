// libmpg123, for the MP3 files FFmpeg refuses and libsndfile reads with it:
// free format (frames whose header names no bit rate, which FFmpeg cannot
// size) and a stream cut within its first frames (FFmpeg wants a whole
// header after the first audio frame). libmpg123 runs quiet here;
// libsndfile's use of it writes warnings to the host's standard error.
#include "AudioBackend.hpp"

#if defined(VMM_AUDIO_LIBMPG123)
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include <mpg123.h>
#endif

namespace vmmaudiodevice {

#if defined(VMM_AUDIO_LIBMPG123)

namespace {

struct HandleDeleter {
    void operator()(mpg123_handle* handle) const noexcept {
        mpg123_close(handle);
        mpg123_delete(handle);
    }
};

class Mpg123Source final : public AudioSource {
public:
    explicit Mpg123Source(const std::string& path) : path_(path) {
        static std::once_flag initialised;
        std::call_once(initialised, [] { mpg123_init(); });
        int error = MPG123_OK;
        handle_.reset(mpg123_new(nullptr, &error));
        if (!handle_) throw NotRecognised("CodecNotFound", path + ": libmpg123 cannot start: " +
                                                               mpg123_plain_strerror(error));
        mpg123_param(handle_.get(), MPG123_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_FLOAT, 0.0);
        if (mpg123_open(handle_.get(), path.c_str()) != MPG123_OK) fail("cannot open it");
        long rate = 0;
        int channels = 0, encoding = 0;
        if (mpg123_getformat(handle_.get(), &rate, &channels, &encoding) != MPG123_OK) fail("no MPEG audio frame");
        if (rate < 1 || channels < 1 || channels > 2) fail("no MPEG audio frame");
        // One output format for the whole stream: a frame of another rate or
        // channel count is the table's mid-stream change, not resampled.
        mpg123_format_none(handle_.get());
        if (mpg123_format(handle_.get(), rate, channels, MPG123_ENC_FLOAT_32) != MPG123_OK) fail("no float output");
        // The length from every frame's header: exact, gapless trims included.
        if (mpg123_scan(handle_.get()) != MPG123_OK) fail("scanning its frames failed");
        off_t length = mpg123_length(handle_.get());
        if (length < 0) fail("no length");
        long delay = -1;
        double unused = 0;
        mpg123_getstate(handle_.get(), MPG123_ENC_DELAY, &delay, &unused);
        if (delay >= 0 && length == mpg123_framelength(handle_.get()) * mpg123_spf(handle_.get())) {
            // A stream shorter than its Info tag promises (a cut file): the
            // scan drops the encoder's trims altogether, where a read
            // without it, libsndfile's, still drops the start's delay.
            // Such a stream is counted as that read decodes it.
            reopen();
            length = static_cast<off_t>(decodedLength(static_cast<std::size_t>(channels)));
            reopen();
        }
        info_.sampleRate = static_cast<double>(rate);
        info_.channels = static_cast<std::size_t>(channels);
        info_.type = AUDIO_SINGLE;
        info_.totalSamples = static_cast<std::uint64_t>(length);
        info_.totalExact = true;
        info_.fileFormat = "MPEG";
        info_.codec = "mp3";
    }

    const SourceInfo& info() const override { return info_; }

    void seek(std::uint64_t frame) override {
        ended_ = false;
        if (frame >= *info_.totalSamples) {
            position_ = frame;
            ended_ = true;
            return;
        }
        const off_t at = mpg123_seek(handle_.get(), static_cast<off_t>(frame), SEEK_SET);
        if (at < 0) {
            throw pellorplugin::PluginError("ReadFailed", path_ + ": seeking failed: " +
                                                              mpg123_strerror(handle_.get()));
        }
        position_ = frame;
    }

    std::size_t read(unsigned char* out, std::size_t frames) override {
        const std::size_t frameBytes = info_.channels * sizeof(float);
        frames = static_cast<std::size_t>(
            std::min<std::uint64_t>(frames, *info_.totalSamples - std::min(*info_.totalSamples, position_)));
        std::size_t done = 0;
        while (done < frames && !ended_) {
            std::size_t got = 0;
            const int r = mpg123_read(handle_.get(), out + done * frameBytes, (frames - done) * frameBytes, &got);
            done += got / frameBytes;
            if (r == MPG123_DONE) {
                ended_ = true;
            } else if (r == MPG123_NEW_FORMAT) {
                long rate = 0;
                int channels = 0, encoding = 0;
                mpg123_getformat(handle_.get(), &rate, &channels, &encoding);
                if (static_cast<double>(rate) != info_.sampleRate || static_cast<std::size_t>(channels) != info_.channels) {
                    error_ = {"StreamFormatChanged", "the channels or the rate change mid-stream"};
                    ended_ = true;
                }
            } else if (r != MPG123_OK) {
                error_ = {"FileCorrupt", std::string("decoding failed: ") + mpg123_strerror(handle_.get())};
                ended_ = true;
            }
        }
        position_ += done;
        if (done == 0 && ended_) {
            // After every sample that decoded: the damage, or a stream short of its scanned length.
            if (!error_.first.empty()) {
                throw pellorplugin::PluginError(error_.first, path_ + ": " + error_.second + " after sample " +
                                                                  std::to_string(position_));
            }
            if (position_ < *info_.totalSamples) {
                throw pellorplugin::PluginError("FileCorrupt", path_ + ": it ends after " +
                                                                   std::to_string(position_) + " of " +
                                                                   std::to_string(*info_.totalSamples) + " samples");
            }
        }
        return done;
    }

private:
    void reopen() {
        mpg123_close(handle_.get());
        if (mpg123_open(handle_.get(), path_.c_str()) != MPG123_OK) fail("cannot open it");
    }

    std::size_t decodedLength(std::size_t channels) {
        std::vector<unsigned char> scratch(std::size_t{1} << 16);
        std::size_t bytes = 0;
        for (;;) {
            std::size_t got = 0;
            const int r = mpg123_read(handle_.get(), scratch.data(), scratch.size(), &got);
            bytes += got;
            if (r == MPG123_NEW_FORMAT) continue;
            if (r != MPG123_OK) break;
        }
        return bytes / (channels * sizeof(float));
    }

    [[noreturn]] void fail(const char* what) const {
        throw NotRecognised("FileCorrupt", path_ + ": libmpg123: " + what);
    }

    const std::string path_;
    std::unique_ptr<mpg123_handle, HandleDeleter> handle_;
    SourceInfo info_;
    std::uint64_t position_ = 0;
    bool ended_ = false;
    std::pair<std::string, std::string> error_;  // the table key and words of what ended the stream
};

}  // namespace

#endif

#if defined(VMM_AUDIO_LIBMPG123)
std::unique_ptr<AudioSource> openMpg123Source(const std::string& path) {
    return std::make_unique<Mpg123Source>(path);
}
#else
// A build without libmpg123 (the Windows one) leaves such files refused.
std::unique_ptr<AudioSource> openMpg123Source(const std::string& path) {
    throw NotRecognised("CodecNotFound", path + ": this build has no libmpg123");
}
#endif

}  // namespace vmmaudiodevice
