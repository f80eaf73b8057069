// The audio device: reads a file into interleaved records in the file's own
// sample type, or writes the filter's interleaved records to a file.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "AudioBackend.hpp"
#include "pellorplugin/Device.hpp"
#include "pellorplugin/Options.hpp"
#include "tolv/filesystem.hpp"
#include "tolv/i18n.hpp"
#include "vennet/OptionKeys.hpp"
#include "vmmaudio/AudioRecord.hpp"
#include "vmmaudio/SampleConversion.hpp"
#include "vmmcommon/Options.hpp"

namespace vmmaudiodevice {

namespace {

namespace option = vennet::multimedia::option;

constexpr const char* COMPONENT = "vmm:audiodevice";

// Records are as large as the bound below, whatever the reader asks for: a
// small read is cut from a record on the reader's thread, which is cheaper
// than a record per read (seven blocks each, made on this thread and freed on
// the reader's, contending for malloc's arena lock). Records stay below
// malloc's mmap and trim thresholds (128 KiB by default): larger blocks, freed by the reader on another thread, went back
// to the system and faulted in again page by page (1 GiB read in blocks of
// 65536: 115,000 page faults and 0.42 s, against 800 and 0.17 s). A large
// read takes several records.
constexpr std::size_t MAX_RECORD_BYTES = std::size_t{64} << 10;
// Records sized to a larger read stop here; a read beyond it takes several.
constexpr std::size_t MAX_HINTED_RECORD_BYTES = std::size_t{8} << 20;

// An option of the wrong type is, as every option mistake here, "Unexpected".
template <class T>
std::optional<T> typedOption(const pellorplugin::OptionMap& options, const std::string& key) {
    return vmmcommon::typedOption<T>(options, key, "Unexpected");
}

class AudioDevice final : public pellorplugin::DeviceBase {
public:
    AudioDevice() : DeviceBase(COMPONENT, "Unexpected") {}

    ~AudioDevice() override {
        // A writer torn down without close still leaves a finished file.
        if (sink_) {
            try {
                sink_->finish();
            } catch (...) {
            }
        }
    }

protected:
    void doInit(pellorplugin::Direction direction, const pellorplugin::OptionMap& options,
                pellorplugin::OptionMap& results) override {
        vmmcommon::checkKeys(options, {option::FILENAME}, "Unexpected");
        direction_ = direction;
        source_.reset();
        sink_.reset();
        const auto name = typedOption<std::u16string>(options, option::FILENAME);
        if (!name) throw pellorplugin::PluginError("Unexpected", "the option \"Filename\" is missing");
        if (!tolv::i18n::to_utf8_strict(*name, path_)) {
            throw pellorplugin::PluginError("Unexpected", "the file name is not valid UTF-16");
        }
        const std::string extension = extensionOf(path_);
        if (direction == pellorplugin::Direction::Read) {
            // libsndfile and FFmpeg wait without end on a named pipe and read
            // a device for ever: only a regular file is opened.
            const tolv::filesystem::file_kind kind = tolv::filesystem::kind_of(*name);
            if (kind != tolv::filesystem::file_kind::regular) {
                throw pellorplugin::PluginError("ReadFailed", path_ + " is " + tolv::filesystem::describe(kind) +
                                                                  ", not a regular file");
            }
            source_ = openSource(extension);
            // Fixed for the source's life: each record reads them from here.
            const SourceInfo& info = source_->info();
            channels_ = info.channels;
            type_ = info.type;
            frameBytes_ = info.channels * vmmaudio::sampleSize(info.type);
            fullFrames_ = frameBytes_ == 0 ? 1 : std::max<std::size_t>(1, MAX_RECORD_BYTES / frameBytes_);
            hintedFrames_ = frameBytes_ == 0 ? 1 : std::max(fullFrames_, MAX_HINTED_RECORD_BYTES / frameBytes_);
            putReadResults(results);
        } else {
            writeFormat_ = writeFormatFor(extension);
            if (!writeFormat_) {
                throw pellorplugin::PluginError(isReadOnlyExtension(extension) ? "WriteNotSupported"
                                                                               : "FileTypeNotSupported",
                                                "cannot write files with the extension \"" + extension + "\"");
            }
            pellorplugin::putResult(results, option::DATA_TYPE,
                                    std::u16string(toUtf16(vmmaudio::audioTypeName(filterTypeFor(*writeFormat_)))));
        }
    }

    void doOpen(const pellorplugin::OptionMap& options) override {
        if (direction_ == pellorplugin::Direction::Read) {
            if (!source_) throw pellorplugin::PluginError("Unexpected", "open before a successful init");
            vmmcommon::checkKeys(options, {option::START_SAMPLE}, "Unexpected");
            // What the check leaves is that one key or none: its entry is
            // read without a look-up (a seek reopens the device each time).
            const double start =
                options.empty() ? 0.0 : vmmcommon::typedValue<double>(*options.begin(), "Unexpected").value_or(0.0);
            if (!(start >= 0.0) || !std::isfinite(start)) {
                throw pellorplugin::PluginError("SeekFailed", "StartSample must be a sample index");
            }
            source_->seek(static_cast<std::uint64_t>(std::min(start, 1.8e19)));
            rampFrames_ = 0;
            return;
        }
        if (!writeFormat_) throw pellorplugin::PluginError("Unexpected", "open before a successful init");
        // The filter's keys travel in the same map.
        vmmcommon::checkKeys(options,
                             {option::FILTER_TRANSFORM_TYPE, option::FILTER_OUTPUT_DATA_TYPE, option::SAMPLE_RATE,
                              option::NUMBER_OF_CHANNELS, option::BIT_RATE, option::QUALITY, option::FILE_DATA_TYPE},
                             "Unexpected");
        if (sink_) sink_->finish();
        sink_.reset();
        SinkSettings settings;
        settings.sampleRate = typedOption<double>(options, option::SAMPLE_RATE).value_or(0.0);
        settings.channels = typedOption<double>(options, option::NUMBER_OF_CHANNELS).value_or(0.0);
        settings.bitRate = typedOption<double>(options, option::BIT_RATE).value_or(settings.bitRate);
        settings.quality = typedOption<double>(options, option::QUALITY).value_or(settings.quality);
        settings.fileDataType = typedOption<std::u16string>(options, option::FILE_DATA_TYPE);
        if (*writeFormat_ == WriteFormat::Aac) {
            sink_ = createFfmpegAacSink(path_, settings);
        } else {
            sink_ = createSndfileSink(path_, *writeFormat_, settings);
        }
    }

    pellorplugin::Record* doProduce(std::size_t preferred, std::size_t& units) override {
        return produceRecord(preferred, nullptr, units);
    }

    pellorplugin::Record* doProduceInto(std::size_t units, void* buffer, std::size_t bytes,
                                        std::size_t& made) override {
        return produceRecordInto(units, buffer, bytes, nullptr, made);
    }

public:
    // A record the reader gave back is filled again: the samples' block is
    // new (it is the host's to release), the record and its entries are not.
    // The SDK's guard taken here, around the produce itself: through the
    // base's wrapper a read of 1024 samples paid a second virtual call.
    bool produceReusing(std::size_t units, void* buffer, std::size_t bytes, pellorplugin::Record* spare,
                        pellorplugin::Record*& record, std::size_t& made) noexcept override {
        record = nullptr;
        made = 0;
        return guarded([&] {
            record = buffer != nullptr ? produceRecordInto(units, buffer, bytes, spare, made)
                                       : produceRecord(units, spare, made);
        });
    }

protected:

    pellorplugin::Record* produceRecord(std::size_t preferred, pellorplugin::Record* spare, std::size_t& units) {
        if (!source_) throw pellorplugin::PluginError("Unexpected", "this device is not reading");
        const std::size_t frameBytes = frameBytes_;
        const std::size_t full = fullFrames_;
        // After an open, the records start at what the reader last asked for
        // and double up to the bound: a host that seeks and reads a little
        // waits for the little it asked for, and a seek right after it stops
        // the worker inside a small record, not a full one (1,000 seeks and
        // reads of 1024 samples of FLAC decoded 32,768 samples each).
        if (rampFrames_ == 0) rampFrames_ = preferred == 0 ? full : preferred;
        std::size_t frames = std::min(full, rampFrames_);
        rampFrames_ = std::min(full, frames * 2);
        // Read on the reader's thread, a record holds the reader's count, whose
        // block the reader hands over without copying it: a small read is no
        // longer a cut and a copy from a larger record (600 s of 16-bit WAV in
        // blocks of 1024: CPU 0.11 s to 0.07 s), and the blocks, made and
        // freed on one thread, stay in its malloc cache. Not on the worker:
        // large blocks freed on the reader's thread went back to the system
        // and faulted in again (blocks of 65536: 3,300 page faults with 64 KiB
        // records, 6,000 with records of the count), small ones contended for
        // malloc's arena lock.
        if (preferred > 0 && source_->readsPlainSamples())
            frames = std::min(preferred, hintedFrames_);
        // Not zeroed: the source fills what the record counts, and zeroing
        // every block costs as much as a copy of it.
        std::unique_ptr<unsigned char[]> data(new unsigned char[frames * frameBytes]);
        const std::size_t got = source_->read(data.get(), frames);
        if (got == 0) return nullptr;
        units = got;
        return vmmaudio::refillAudioRecord(spare, std::move(data), got, channels_, type_);
    }

    // The host's buffer, when the file's samples are read as they are
    // stored: the reader's copy out of a record of ours is saved.
    pellorplugin::Record* produceRecordInto(std::size_t units, void* buffer, std::size_t bytes,
                                            pellorplugin::Record* spare, std::size_t& made) {
        if (!source_) throw pellorplugin::PluginError("Unexpected", "this device is not reading");
        const std::size_t frameBytes = frameBytes_;
        const std::size_t frames = frameBytes == 0 ? 0 : std::min(units, bytes / frameBytes);
        if (buffer == nullptr || frames == 0 || !source_->readsPlainSamples()) return produceRecord(units, spare, made);
        const std::size_t got = source_->read(static_cast<unsigned char*>(buffer), frames);
        if (got == 0) return nullptr;
        made = got;
        return vmmaudio::refillBorrowedAudioRecord(spare, static_cast<const unsigned char*>(buffer), got, channels_,
                                                   type_);
    }

    bool producesWithoutWaiting() const noexcept override {
        return direction_ == pellorplugin::Direction::Read && source_ && source_->readsPlainSamples();
    }

    // Every source is a regular file (init refuses anything else): decoding
    // never waits for data, so the reader's thread may decode when it has
    // caught up with the worker, without a wake-up per record.
    bool producesOnEitherThread() const noexcept override {
        return direction_ == pellorplugin::Direction::Read && source_ != nullptr;
    }

    void doConsume(pellorplugin::Record& record, std::size_t) override {
        if (!sink_) throw pellorplugin::PluginError("Unexpected", "this device is not writing");
        const vmmaudio::AudioRecordView view = vmmaudio::parseAudioRecord(record, "Unexpected");
        if (view.frames == 0) return;
        if (view.channels != sink_->channels()) {
            throw pellorplugin::PluginError("UnsupportedOutputChannels",
                                            "a record with " + std::to_string(view.channels) +
                                                " channels for a file opened with " +
                                                std::to_string(sink_->channels()));
        }
        const AudioDataType wanted = sink_->sampleType();
        if (view.type == wanted) {
            sink_->write(view.data, view.frames);
            return;
        }
        const std::size_t count = view.frames * view.channels;
        scratch_.resize(vmmaudio::checkedBytes(count, 1, vmmaudio::sampleSize(wanted), "Unexpected"));
        vmmaudio::convertSamples(view.type, view.data, 1, wanted, scratch_.data(), 1, count);
        sink_->write(scratch_.data(), view.frames);
    }

    void doClose() override {
        if (sink_) {
            // Release the file even when finishing fails.
            std::unique_ptr<AudioSink> sink = std::move(sink_);
            sink->finish();
        }
    }

private:
    static std::u16string toUtf16(const char* ascii) {
        std::u16string text;
        for (const char* p = ascii; *p != '\0'; ++p) text.push_back(static_cast<char16_t>(*p));
        return text;
    }

    std::unique_ptr<AudioSource> openSource(const std::string& extension) {
        const ReadBackend backend = readBackendFor(extension);
        if (backend == ReadBackend::Ffmpeg) return openFfmpegSource(path_);
        if (backend == ReadBackend::FfmpegFirst) {
            try {
                return openFfmpegSource(path_);
            } catch (const FfmpegUnavailable&) {
                // Without FFmpeg, libsndfile still reads the file.
            } catch (const pellorplugin::PluginError& e) {
                // FFmpeg cannot size free-format frames, and refuses a
                // stream whose first audio frame no whole header follows (a
                // file cut within its first frames); libsndfile reads both
                // with libmpg123, which runs quiet here. Its verdict stands
                // where libmpg123 finds no frame either.
                if (e.key() == "FilePermissionDenied") throw;
                try {
                    return openMpg123Source(path_);
                } catch (const NotRecognised&) {
                }
                throw;
            }
        }
        // libsndfile reads only the first of Ogg streams joined end to end
        // (files concatenated, a recorded radio stream): FFmpeg reads them
        // all, a later one of another rate or channel count resampled to
        // the first's.
        if ((extension == "ogg" || extension == "oga" || extension == "opus") && isChainedOgg(path_)) {
            try {
                return openFfmpegSource(path_);
            } catch (const pellorplugin::PluginError&) {
                // Without FFmpeg, or refused by it: libsndfile's first stream.
            }
        }
        try {
            std::unique_ptr<AudioSource> first = openSndfileSource(path_);
            if (std::unique_ptr<AudioSource> unstated = samplesBehindAnEmptyHeader(*first)) return unstated;
            return withSecondDecoder(std::move(first), path_);
        } catch (const pellorplugin::PluginError& sndfileError) {
            // libsndfile refuses more than FFmpeg does: other codecs in its
            // containers (MP3 in WAV, FLAC in Ogg), 64-bit integer WAV, Opus
            // with more than two channels. Its verdict stands only when
            // FFmpeg refuses the file too.
            if (sndfileError.key() == "FilePermissionDenied" || sndfileError.key() == "ReadFailed") throw;
            const std::string key =
                sndfileError.key() == "FileTypeNotSupported" ? "FileCorrupt" : sndfileError.key();
            if (backend == ReadBackend::FfmpegFirst) throw pellorplugin::PluginError(key, sndfileError.what());
            // 32-bit FLAC: libsndfile has no such encoding and FFmpeg finds
            // no frame in it; libFLAC, the format's own decoder, reads it.
            if (extension == "flac") {
                try {
                    return openFlacSource(path_);
                } catch (const NotRecognised&) {
                }
            }
            try {
                return openFfmpegSource(path_);
            } catch (const FfmpegUnavailable& e) {
                // Without FFmpeg, libsndfile's verdict is all we know of the file.
                throw pellorplugin::PluginError(key, std::string(sndfileError.what()) + " (" + e.what() + ")");
            } catch (const pellorplugin::PluginError&) {
                throw pellorplugin::PluginError(key, sndfileError.what());
            }
        }
    }

    /**
     * A WAV whose writer never came back to fill in its sizes (a recorder
     * stopped short, a stream to a file) states an empty data chunk;
     * libsndfile believes it and FFmpeg reads the chunk to the end of the
     * file. FFmpeg's source, when it finds samples there; null otherwise,
     * and for every file that states samples.
     */
    std::unique_ptr<AudioSource> samplesBehindAnEmptyHeader(const AudioSource& first) {
        const SourceInfo& stated = first.info();
        if (!stated.totalSamples || *stated.totalSamples != 0 || !stated.totalExact) return nullptr;
        try {
            std::unique_ptr<AudioSource> second = openFfmpegSource(path_);
            const SourceInfo& found = second->info();
            if (found.channels != stated.channels || found.sampleRate != stated.sampleRate) return nullptr;
            std::vector<unsigned char> probe(found.channels * vmmaudio::sampleSize(found.type));
            if (second->read(probe.data(), 1) == 0) return nullptr;
            second->seek(0);
            return second;
        } catch (const pellorplugin::PluginError&) {
            return nullptr;  // an empty file after all, as libsndfile says
        }
    }

    void putReadResults(pellorplugin::OptionMap& results) {
        const SourceInfo& info = source_->info();
        pellorplugin::putResult(results, option::SAMPLE_RATE, info.sampleRate);
        pellorplugin::putResult(results, option::NUMBER_OF_CHANNELS, static_cast<double>(info.channels));
        pellorplugin::putResult(results, option::DATA_TYPE, toUtf16(vmmaudio::audioTypeName(info.type)));
        if (info.bitsPerSample) pellorplugin::putResult(results, option::BITS_PER_SAMPLE, *info.bitsPerSample);
        if (info.totalSamples) {
            pellorplugin::putResult(results, option::TOTAL_SAMPLES, static_cast<double>(*info.totalSamples));
            // The reader delivers exactly an exact count; an estimate says so.
            pellorplugin::putResult(results, option::TOTAL_SAMPLES_EXACT, info.totalExact);
            pellorplugin::putResult(results, option::DURATION, static_cast<double>(*info.totalSamples) / info.sampleRate);
        }
        if (!info.fileFormat.empty()) pellorplugin::putResult(results, option::FILE_FORMAT, toUtf16(info.fileFormat.c_str()));
        if (!info.codec.empty()) pellorplugin::putResult(results, option::CODEC, toUtf16(info.codec.c_str()));
    }

    pellorplugin::Direction direction_ = pellorplugin::Direction::Read;
    std::string path_;
    std::unique_ptr<AudioSource> source_;
    std::size_t rampFrames_ = 0;  // frames of the next record; 0: none since the open
    // The source's record shape, kept at init.
    std::size_t channels_ = 0;
    AudioDataType type_ = AUDIO_SINGLE;
    std::size_t frameBytes_ = 0;
    std::size_t fullFrames_ = 1;    // a record's frames at the bound, and for a larger read
    std::size_t hintedFrames_ = 1;
    std::optional<WriteFormat> writeFormat_;
    std::unique_ptr<AudioSink> sink_;
    std::vector<unsigned char> scratch_;
};

}  // namespace

}  // namespace vmmaudiodevice

PELLORPLUGIN_DEFINE(pellorplugin::PluginKind::Device, "vmm_audiodevice", vmmaudiodevice::AudioDevice)
