// The video device plug-in: reads frames from, or writes frames to, one file
// through the backend that the file's extension selects.
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "VideoBackends.hpp"
#include "pellorplugin/sdk.hpp"
#include "tolv/filesystem.hpp"
#include "tolv/i18n.hpp"
#include "vennet/OptionKeys.hpp"
#include "vmmcommon/Options.hpp"
#include "vmmcommon/Records.hpp"

namespace vmm {
namespace video {
namespace {

using pellorplugin::Direction;
using pellorplugin::OptionMap;
using pellorplugin::PluginError;
using pellorplugin::Record;
using vmmcommon::checkKeys;
using vmmcommon::typedOption;
namespace option = vennet::multimedia::option;

std::string utf8FileName(const OptionMap& options, const char* key) {
    const std::optional<std::u16string> name = typedOption<std::u16string>(options, key, keys::invalidFileName);
    if (!name || name->empty()) throw PluginError(keys::invalidFileName, std::string("no file name under \"") + key + "\"");
    std::string path;
    if (!tolv::i18n::to_utf8_strict(*name, path))
        throw PluginError(keys::invalidCharInFileName, "the file name is not valid UTF-16");
    return path;
}

template <class T>
T entry(const Record& record, std::size_t index) {
    return vmmcommon::recordEntry<T>(record, index, keys::invalidInputs);
}

class VideoDevice final : public pellorplugin::DeviceBase {
public:
    VideoDevice() : DeviceBase("vmm:videodevice", keys::unexpectedError) {}

protected:
    void doInit(Direction direction, const OptionMap& options, OptionMap& results) override {
        reader_.reset();
        writer_.reset();
        if (direction == Direction::Read) {
            checkKeys(options, {option::FILENAME, option::USE_HARDWARE_ACCELERATION}, keys::unexpectedError);
            const std::string path = utf8FileName(options, option::FILENAME);
            // FFmpeg waits without end on a named pipe and probes a device
            // for ever: only a regular file is opened.
            const tolv::filesystem::file_kind kind =
                tolv::filesystem::kind_of(*typedOption<std::u16string>(options, option::FILENAME, keys::invalidFileName));
            if (kind != tolv::filesystem::file_kind::regular)
                throw PluginError(keys::couldNotOpenFile,
                                  "'" + path + "' is " + tolv::filesystem::describe(kind) + ", not a regular file");
            const bool hardware =
                typedOption<bool>(options, option::USE_HARDWARE_ACCELERATION, keys::unexpectedError).value_or(false);
            // A stalled read (a file on a hung network share) ends at close's stop request.
            reader_ = openVideoReader(path, hardware, [this] { return stopRequested(); });
            putInfo(reader_->info(), results);
        } else {
            checkKeys(options, {option::OUTPUT_FILE_NAME, option::FILE_FORMAT}, keys::unexpectedError);
            const std::string path = utf8FileName(options, option::OUTPUT_FILE_NAME);
            const std::u16string fileFormat =
                typedOption<std::u16string>(options, option::FILE_FORMAT, keys::couldNotInitFile).value_or(u"");
            writer_ = makeVideoWriter(path, fileFormat);
            pellorplugin::putResult(results, option::EXPECTED_FRAME_TYPE, std::u16string(writer_->expectedFrameType()));
        }
    }

    void doOpen(const OptionMap& options) override {
        if (reader_) {
            checkKeys(options, {option::START_FRAME, option::START_TIME}, keys::unexpectedError);
            const auto frame = typedOption<double>(options, option::START_FRAME, keys::invalidInputs);
            const auto time = typedOption<double>(options, option::START_TIME, keys::invalidInputs);
            if (frame) {
                if (!(*frame >= 0) || *frame != std::floor(*frame) || *frame > 9007199254740992.0)
                    throw PluginError(keys::invalidInputs, "StartFrame must be a frame index");
                reader_->seekFrame(static_cast<std::uint64_t>(*frame));
            } else if (time) {
                if (!std::isfinite(*time)) throw PluginError(keys::invalidInputs, "StartTime must be a time in seconds");
                reader_->seekTime(*time);
            } else {
                reader_->restart();
            }
            return;
        }
        if (!writer_) throw PluginError(keys::unexpectedError, "open before a successful init");
        checkKeys(options, {option::FRAME_RATE, option::QUALITY, option::COMPRESSION_RATIO, option::LOSSY},
                  keys::unexpectedError);
        WriterSettings settings;
        settings.frameRate = typedOption<double>(options, option::FRAME_RATE, keys::invalidFrameRate).value_or(0.0);
        settings.quality = typedOption<double>(options, option::QUALITY, keys::invalidInputs).value_or(0.0);
        settings.compressionRatio =
            typedOption<double>(options, option::COMPRESSION_RATIO, keys::invalidInputs).value_or(0.0);
        settings.lossy = typedOption<bool>(options, option::LOSSY, keys::invalidInputs).value_or(false);
        if (settings.quality < 0 || settings.quality > 100)
            throw PluginError(keys::invalidInputs, "Quality must lie between 0 and 100");
        if (settings.compressionRatio < 0)
            throw PluginError(keys::invalidInputs, "CompressionRatio must not be negative");
        writer_->open(settings);
    }

    Record* doProduce(std::size_t, std::size_t& units) override {
        if (!reader_) throw PluginError(keys::unexpectedError, "this device was not initialised for reading");
        Record* record = reader_->next();
        units = record != nullptr ? 1 : 0;
        return record;
    }

    // The host's frame, when it offers one: the reader's copy out of a block of ours is saved.
    Record* doProduceInto(std::size_t, void* buffer, std::size_t bytes, std::size_t& units) override {
        if (!reader_) throw PluginError(keys::unexpectedError, "this device was not initialised for reading");
        Record* record = reader_->nextInto(static_cast<unsigned char*>(buffer), bytes);
        units = record != nullptr ? 1 : 0;
        return record;
    }

    // A spare the reader gave back may carry a frame's block for the reader
    // backend to fill again. The spare is then consumed as this call's
    // record, so that spares with blocks do not pile up, emptied, in the
    // channel until it drops the next ones with their blocks.
    Record* doProduceReusing(std::size_t units, void* buffer, std::size_t bytes, Record* spare,
                             std::size_t& made) override {
        if (!reader_) throw PluginError(keys::unexpectedError, "this device was not initialised for reading");
        if (spare != nullptr) takeSpareBlock(*spare);
        Record* record = buffer != nullptr ? doProduceInto(units, buffer, bytes, made) : doProduce(units, made);
        if (record == nullptr || spare == nullptr) return record;
        spare->swap(*record);
        delete record;  // the spare's old entries, holding no block any more
        return spare;
    }

    // A local file, decoded and converted on threads the reader keeps busy:
    // produced on the caller's thread, each frame's block is made and freed
    // there, and no queue of finished frames waits beside the reader's own.
    bool producesWithoutWaiting() const noexcept override { return reader_ != nullptr; }

    void doConsume(Record& record, std::size_t) override {
        if (!writer_) throw PluginError(keys::unexpectedError, "this device was not initialised for writing");
        if (record.size() != 5) throw PluginError(keys::invalidInputs, "a frame record has 5 entries");
        RowFrame frame;
        frame.data = entry<unsigned char*>(record, 0);
        frame.height = entry<std::size_t>(record, 1);
        frame.width = entry<std::size_t>(record, 2);
        frame.bands = entry<std::size_t>(record, 3);
        frame.type = entry<VideoDataType>(record, 4);
        writer_->write(frame);
    }

    void doClose() override {
        if (writer_) writer_->close();
    }

private:
    /** Hands the block in `spare`'s data entry, if any, to the reader backend; the entry is left empty. */
    void takeSpareBlock(Record& spare) {
        if (spare.empty()) return;
        auto* const data = boost::any_cast<unsigned char*>(&spare[0]);
        if (data == nullptr || *data == nullptr) return;
        std::unique_ptr<unsigned char[]> block(std::exchange(*data, nullptr));
        std::size_t size = 0;
        try {
            if (spare.size() < 5) return;
            if (!vennet::multimedia::findVideoElementSize(entry<VideoDataType>(spare, 4), size)) return;
            for (std::size_t i = 1; i <= 3; ++i)
                size = vmmcommon::checkedProduct(size, entry<std::size_t>(spare, i), keys::invalidInputs, "a frame's size");
        } catch (const PluginError&) {
            return;  // a record of another layout: its block is freed
        }
        if (size != 0) reader_->reuseBlock(std::move(block), size);
    }

    static void putInfo(const StreamInfo& info, OptionMap& results) {
        using pellorplugin::putResult;
        auto putNumber = [&](const char* key, double value) {
            if (value >= 0) putResult(results, key, value);
        };
        putNumber(option::WIDTH, info.width);
        putNumber(option::HEIGHT, info.height);
        putNumber(option::BANDS, info.bands);
        putNumber(option::FRAME_RATE, info.frameRate);
        putNumber(option::DURATION, info.duration);
        if (info.numberOfFrames >= 0) {
            putResult(results, option::NUMBER_OF_FRAMES, info.numberOfFrames);
            putResult(results, option::NUMBER_OF_FRAMES_EXACT, info.numberOfFramesExact);
        }
        putResult(results, option::ROTATION, static_cast<double>(info.rotation));
        if (info.dataType == VIDEO_UINT8) putResult(results, option::DATA_TYPE, std::u16string(u"uint8"));
        if (info.dataType == VIDEO_UINT16) putResult(results, option::DATA_TYPE, std::u16string(u"uint16"));
        if (!info.fileFormat.empty()) putResult(results, option::FILE_FORMAT, tolv::i18n::to_ustring(info.fileFormat));
        if (!info.codec.empty()) putResult(results, option::CODEC, tolv::i18n::to_ustring(info.codec));
    }

    std::unique_ptr<VideoReaderBackend> reader_;
    std::unique_ptr<VideoWriterBackend> writer_;
};

}  // namespace
}  // namespace video
}  // namespace vmm

PELLORPLUGIN_DEFINE(pellorplugin::PluginKind::Device, "vmm_videodevice", vmm::video::VideoDevice)
