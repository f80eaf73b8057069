#pragma once
// The answers a device gives to a channel's init, read for the media
// information and for the readers that keep what their own open learnt.
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include <boost/any.hpp>
#include <tolv/i18n.hpp>

#include "vennet/DataTypes.hpp"
#include "vennet/MediaInfo.hpp"
#include "vennet/OptionKeys.hpp"

namespace vennet {
namespace multimedia {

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

    /** Every field of the audio information that the device answered. */
    AudioProperties audio() const {
        AudioProperties properties;
        properties.sampleRate = positive(option::SAMPLE_RATE);
        properties.numChannels = count<std::size_t>(option::NUMBER_OF_CHANNELS);
        properties.dataType = audioType();
        properties.bitsPerSample = count<std::size_t>(option::BITS_PER_SAMPLE);
        properties.totalSamples = count<std::uint64_t>(option::TOTAL_SAMPLES);
        properties.totalSamplesExact = flag(option::TOTAL_SAMPLES_EXACT);
        properties.duration = nonNegative(option::DURATION);
        properties.format = text(option::FILE_FORMAT);
        properties.codec = text(option::CODEC);
        return properties;
    }

    /** Every field of the video information that the device answered. */
    VideoProperties video() const {
        VideoProperties properties;
        properties.width = count<std::size_t>(option::WIDTH);
        properties.height = count<std::size_t>(option::HEIGHT);
        properties.rotation = count<unsigned>(option::ROTATION);
        properties.frameRate = positive(option::FRAME_RATE);
        properties.numFrames = count<std::uint64_t>(option::NUMBER_OF_FRAMES);
        properties.numFramesExact = flag(option::NUMBER_OF_FRAMES_EXACT);
        properties.bands = count<std::size_t>(option::BANDS);
        properties.dataType = videoType();
        properties.duration = nonNegative(option::DURATION);
        properties.format = text(option::FILE_FORMAT);
        properties.codec = text(option::CODEC);
        return properties;
    }

private:
    const std::map<std::string, void*>& results;
};

}  // namespace multimedia
}  // namespace vennet
