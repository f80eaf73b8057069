#include "vennet/MediaInfo.hpp"

#include <cmath>
#include <limits>
#include <memory>

#include <boost/any.hpp>
#include <tolv/i18n.hpp>

#include "core/ChannelHolder.hpp"
#include "core/OptionMaps.hpp"
#include "read/ReaderSupport.hpp"
#include "vennet/EventHandlers.hpp"
#include "vennet/Exceptions.hpp"
#include "vennet/OptionKeys.hpp"

namespace vennet {
namespace multimedia {

namespace {

// What a reading channel is told and answers. The device learns that the
// channel reads from its output limit of 0.
const std::size_t INPUT_STREAM_LIMIT = 0;
const std::size_t OUTPUT_STREAM_LIMIT = 0;

/** Reads the device's answers; a key that is absent or ill-typed is unknown. */
class InitAnswers {
public:
    explicit InitAnswers(const std::map<std::string, void*>& results) : results(results) {}

    template <class T>
    const T* find(const char* key) const {
        const auto entry = results.find(key);
        if (entry == results.end() || entry->second == nullptr) return nullptr;
        return boost::any_cast<T>(static_cast<const boost::any*>(entry->second));
    }

    /** A finite value above 0 (rates), or unknown. */
    std::optional<double> positive(const char* key) const {
        const double* value = find<double>(key);
        if (value == nullptr || !std::isfinite(*value) || *value <= 0.0) return std::nullopt;
        return *value;
    }

    /** A finite value of at least 0 (durations), or unknown. */
    std::optional<double> nonNegative(const char* key) const {
        const double* value = find<double>(key);
        if (value == nullptr || !std::isfinite(*value) || *value < 0.0) return std::nullopt;
        return *value;
    }

    /** A whole number that `T` holds, or unknown. Counts travel as doubles. */
    template <class T>
    std::optional<T> count(const char* key) const {
        const double* value = find<double>(key);
        if (value == nullptr || !std::isfinite(*value) || *value < 0.0 || std::floor(*value) != *value) {
            return std::nullopt;
        }
        // 2^digits is the first value T cannot hold; doubles up to it are exact.
        const double limit = std::ldexp(1.0, std::numeric_limits<T>::digits);
        if (*value >= limit) return std::nullopt;
        return static_cast<T>(*value);
    }

    std::optional<bool> flag(const char* key) const {
        const bool* value = find<bool>(key);
        if (value == nullptr) return std::nullopt;
        return *value;
    }

    /** A non-empty text, or unknown. */
    std::optional<std::string> text(const char* key) const {
        const std::u16string* value = find<std::u16string>(key);
        if (value == nullptr || value->empty()) return std::nullopt;
        return tolv::i18n::to_utf8(*value);
    }

    std::optional<AudioDataType> audioType() const {
        const std::optional<std::string> name = text(option::DATA_TYPE);
        AudioDataType type = AUDIO_UNSPECIFIED;
        if (!name || !findAudioDataTypeNamed(*name, type)) return std::nullopt;
        return type;
    }

    std::optional<VideoDataType> videoType() const {
        const std::u16string* name = find<std::u16string>(option::DATA_TYPE);
        VideoDataType type = VIDEO_INVALID;
        // "invalid" names the absence of a type: the device did not know it.
        if (name == nullptr || !findVideoDataTypeNamed(*name, type) || type == VIDEO_INVALID) return std::nullopt;
        return type;
    }

private:
    const std::map<std::string, void*>& results;
};

/**
 * Creates a reading channel for `fileName` and initialises it with the
 * options, then hands the device's answers to `read`. The holder closes and
 * terminates the channel when it goes; the channel is never opened.
 */
template <class Read>
void askDevice(const std::u16string& fileName, const char* devicePluginPath,
               const char* converterPluginPath, std::unique_ptr<EventHandler> handler,
               SentOptions& initOptions, Read read) {
    const std::u16string found = reader::findInputFile(fileName);
    initOptions.set(option::FILENAME, found);
    handler->setFileName(tolv::i18n::to_utf8(found));

    std::unique_ptr<ChannelHolder> holder;
    try {
        holder.reset(new ChannelHolder(converterPluginPath, devicePluginPath, INPUT_STREAM_LIMIT,
                                       OUTPUT_STREAM_LIMIT, handler.release()));
    } catch (const Exception& e) {
        // As a reader's construction: creation failures are told apart by name().
        throw Exception(e.name(), e.what(), e.detail());
    }

    InitResults results;
    holder->init(initOptions.map(), results.map());
    holder->throwIfError();
    read(InitAnswers(results.map()));
}

}  // namespace

AudioProperties getAudioProperties(const std::u16string& fileName, const char* devicePluginPath,
                                   const char* converterPluginPath) {
    AudioProperties properties;
    SentOptions initOptions;
    askDevice(fileName, devicePluginPath, converterPluginPath, std::make_unique<AudioEventHandler>(),
              initOptions, [&properties](const InitAnswers& answers) {
                  properties.sampleRate = answers.positive(option::SAMPLE_RATE);
                  properties.numChannels = answers.count<std::size_t>(option::NUMBER_OF_CHANNELS);
                  properties.dataType = answers.audioType();
                  properties.bitsPerSample = answers.count<std::size_t>(option::BITS_PER_SAMPLE);
                  properties.totalSamples = answers.count<std::uint64_t>(option::TOTAL_SAMPLES);
                  properties.totalSamplesExact = answers.flag(option::TOTAL_SAMPLES_EXACT);
                  properties.duration = answers.nonNegative(option::DURATION);
                  properties.format = answers.text(option::FILE_FORMAT);
                  properties.codec = answers.text(option::CODEC);
              });
    return properties;
}

VideoProperties getVideoProperties(const std::u16string& fileName, const char* devicePluginPath,
                                   const char* converterPluginPath) {
    VideoProperties properties;
    SentOptions initOptions;
    // Properties need no decoding: never ask for a hardware decoder here.
    initOptions.set(option::USE_HARDWARE_ACCELERATION, false);
    askDevice(fileName, devicePluginPath, converterPluginPath, std::make_unique<VideoEventHandler>(),
              initOptions, [&properties](const InitAnswers& answers) {
                  properties.width = answers.count<std::size_t>(option::WIDTH);
                  properties.height = answers.count<std::size_t>(option::HEIGHT);
                  properties.rotation = answers.count<unsigned>(option::ROTATION);
                  properties.frameRate = answers.positive(option::FRAME_RATE);
                  properties.numFrames = answers.count<std::uint64_t>(option::NUMBER_OF_FRAMES);
                  properties.numFramesExact = answers.flag(option::NUMBER_OF_FRAMES_EXACT);
                  properties.bands = answers.count<std::size_t>(option::BANDS);
                  properties.dataType = answers.videoType();
                  properties.duration = answers.nonNegative(option::DURATION);
                  properties.format = answers.text(option::FILE_FORMAT);
                  properties.codec = answers.text(option::CODEC);
              });
    return properties;
}

}  // namespace multimedia
}  // namespace vennet
