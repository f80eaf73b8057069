// The video device plug-in: reads frames from, or writes frames to, one file
// through the backend that the file's extension selects.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "VideoBackends.hpp"
#include "pellorplugin/sdk.hpp"
#include "tolv/filesystem.hpp"
#include "tolv/i18n.hpp"

namespace vmm {
namespace video {
namespace {

using pellorplugin::Direction;
using pellorplugin::OptionMap;
using pellorplugin::PluginError;
using pellorplugin::Record;

template <class T>
const char* kindOf() {
    if constexpr (std::is_same_v<T, bool>) return "bool";
    else if constexpr (std::is_same_v<T, double>) return "double";
    else return "std::u16string";
}

/** The value under `key`; nothing when absent or null; `errorKey` when it holds another type. */
template <class T>
std::optional<T> typedOption(const OptionMap& options, const std::string& key, const char* errorKey) {
    auto it = options.find(key);
    if (it == options.end() || it->second == nullptr) return std::nullopt;
    const auto* value = static_cast<const boost::any*>(it->second);
    if (value->empty()) return std::nullopt;
    if (const T* typed = boost::any_cast<T>(value)) return *typed;
    throw PluginError(errorKey, "option \"" + key + "\" does not hold a " + kindOf<T>());
}

/** Refuses keys that no sender of ours uses: a misspelt option must not pass silently. */
void checkKeys(const OptionMap& options, std::initializer_list<const char*> known) {
    for (const auto& entry : options) {
        const bool found = std::any_of(known.begin(), known.end(), [&](const char* key) { return entry.first == key; });
        if (!found) throw PluginError(keys::unexpectedError, "unknown option \"" + entry.first + "\"");
    }
}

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
    const T* value = boost::any_cast<T>(&record[index]);
    if (value == nullptr) throw PluginError(keys::invalidInputs, "frame record entry " + std::to_string(index) + " has the wrong type");
    return *value;
}

class VideoDevice final : public pellorplugin::DeviceBase {
public:
    VideoDevice() : DeviceBase("vmm:videodevice", keys::unexpectedError) {}

protected:
    void doInit(Direction direction, const OptionMap& options, OptionMap& results) override {
        reader_.reset();
        writer_.reset();
        if (direction == Direction::Read) {
            checkKeys(options, {"Filename", "UseHardwareAcceleration"});
            const std::string path = utf8FileName(options, "Filename");
            // FFmpeg waits without end on a named pipe and probes a device
            // for ever: only a regular file is opened.
            const tolv::filesystem::file_kind kind =
                tolv::filesystem::kind_of(*typedOption<std::u16string>(options, "Filename", keys::invalidFileName));
            if (kind != tolv::filesystem::file_kind::regular)
                throw PluginError(keys::couldNotOpenFile,
                                  "'" + path + "' is " + tolv::filesystem::describe(kind) + ", not a regular file");
            const bool hardware =
                typedOption<bool>(options, "UseHardwareAcceleration", keys::unexpectedError).value_or(false);
            // A stalled read (a file on a hung network share) ends at close's stop request.
            reader_ = openVideoReader(path, hardware, [this] { return stopRequested(); });
            putInfo(reader_->info(), results);
        } else {
            checkKeys(options, {"OutputFileName", "FileFormat"});
            const std::string path = utf8FileName(options, "OutputFileName");
            const std::u16string fileFormat =
                typedOption<std::u16string>(options, "FileFormat", keys::couldNotInitFile).value_or(u"");
            writer_ = makeVideoWriter(path, fileFormat);
            pellorplugin::putResult(results, "ExpectedFrameType", std::u16string(writer_->expectedFrameType()));
        }
    }

    void doOpen(const OptionMap& options) override {
        if (reader_) {
            checkKeys(options, {"StartFrame", "StartTime"});
            const auto frame = typedOption<double>(options, "StartFrame", keys::invalidInputs);
            const auto time = typedOption<double>(options, "StartTime", keys::invalidInputs);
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
        checkKeys(options, {"FrameRate", "Quality", "CompressionRatio", "Lossy"});
        WriterSettings settings;
        settings.frameRate = typedOption<double>(options, "FrameRate", keys::invalidFrameRate).value_or(0.0);
        settings.quality = typedOption<double>(options, "Quality", keys::invalidInputs).value_or(0.0);
        settings.compressionRatio = typedOption<double>(options, "CompressionRatio", keys::invalidInputs).value_or(0.0);
        settings.lossy = typedOption<bool>(options, "Lossy", keys::invalidInputs).value_or(false);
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
    static void putInfo(const StreamInfo& info, OptionMap& results) {
        using pellorplugin::putResult;
        auto putNumber = [&](const char* key, double value) {
            if (value >= 0) putResult(results, key, value);
        };
        putNumber("Width", info.width);
        putNumber("Height", info.height);
        putNumber("Bands", info.bands);
        putNumber("FrameRate", info.frameRate);
        putNumber("Duration", info.duration);
        if (info.numberOfFrames >= 0) {
            putResult(results, "NumberOfFrames", info.numberOfFrames);
            putResult(results, "NumberOfFramesExact", info.numberOfFramesExact);
        }
        putResult(results, "Rotation", static_cast<double>(info.rotation));
        if (info.dataType == VIDEO_UINT8) putResult(results, "DataType", std::u16string(u"uint8"));
        if (info.dataType == VIDEO_UINT16) putResult(results, "DataType", std::u16string(u"uint16"));
        if (!info.fileFormat.empty()) putResult(results, "FileFormat", tolv::i18n::to_ustring(info.fileFormat));
        if (!info.codec.empty()) putResult(results, "Codec", tolv::i18n::to_ustring(info.codec));
    }

    std::unique_ptr<VideoReaderBackend> reader_;
    std::unique_ptr<VideoWriterBackend> writer_;
};

}  // namespace
}  // namespace video
}  // namespace vmm

PELLORPLUGIN_DEFINE(pellorplugin::PluginKind::Device, "vmm_videodevice", vmm::video::VideoDevice)
