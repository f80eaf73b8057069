#pragma once
/**
 * Properties of a media file, as the device plug-in reports them when a
 * channel is initialised for the file. A value the device does not know is
 * left empty, never invented.
 *
 * Failures are those of a reader's construction and `open()`:
 * `InputFileNotFoundException`, a plain `Exception` named
 * "ConverterCreationFailed" / "ChannelCreationFailed", and the medium's
 * write exception with the table message when the plug-in reports an error.
 */
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "vennet/DataTypes.hpp"
#include "vennet/Export.hpp"

namespace vennet {
namespace multimedia {

struct AudioProperties {
    std::optional<double> sampleRate;          ///< samples per second
    std::optional<std::size_t> numChannels;
    std::optional<AudioDataType> dataType;     ///< type of the samples `readAudio` delivers
    std::optional<std::size_t> bitsPerSample;  ///< stored bits per sample (lossless formats)
    std::optional<std::uint64_t> totalSamples; ///< samples per channel
    std::optional<bool> totalSamplesExact;     ///< false when `totalSamples` is an estimate
    std::optional<double> duration;            ///< seconds
    std::optional<std::string> format;         ///< container, for example "WAV"
    std::optional<std::string> codec;          ///< for example "PCM_16", "vorbis"
};

struct VideoProperties {
    std::optional<std::size_t> width;
    std::optional<std::size_t> height;
    /**
     * Clockwise degrees (0, 90, 180 or 270) that the device turned the
     * stored pictures by, as the file's display matrix asks; `width`,
     * `height` and the frames read are upright, after the turn.
     */
    std::optional<unsigned> rotation;
    std::optional<double> frameRate;           ///< frames per second
    std::optional<std::uint64_t> numFrames;
    std::optional<bool> numFramesExact;        ///< false when `numFrames` is an estimate
    std::optional<std::size_t> bands;
    std::optional<VideoDataType> dataType;
    std::optional<double> duration;            ///< seconds
    std::optional<std::string> format;
    std::optional<std::string> codec;
};

/** Asks the audio device plug-in for the properties of `fileName`. */
VENNET_API AudioProperties getAudioProperties(const std::u16string& fileName,
                                              const char* devicePluginPath,
                                              const char* converterPluginPath);
/** Asks the video device plug-in for the properties of `fileName`. */
VENNET_API VideoProperties getVideoProperties(const std::u16string& fileName,
                                              const char* devicePluginPath,
                                              const char* converterPluginPath);

}  // namespace multimedia
}  // namespace vennet
