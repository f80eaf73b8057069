// What each written format accepts: one row a format, checked in one place,
// in the order the errors are reported.
#include <algorithm>
#include <cmath>
#include <string>

#include "AudioBackend.hpp"

namespace vmmaudiodevice {

namespace {

// Turns the loosely typed settings of a write request into values an encoder can be opened with,
// or throws a PluginError that names the first rule broken. A caller looks up the constant row of
// its format with writeRulesFor, then hands that row and the settings to checkWriteSettings, which
// runs the small helpers in turn. createSndfileSink does this before it touches the output path,
// so refused settings leave no file behind.
constexpr AudioDataType WAV_STORED[] = {AUDIO_UINT8, AUDIO_INT16, AUDIO_INT24, AUDIO_INT32, AUDIO_SINGLE, AUDIO_DOUBLE};
// 8-bit is signed here and unsigned in WAV. A type added to either list also needs a case in
// storedSubtype, which throws for types it does not know.
constexpr AudioDataType FLAC_STORED[] = {AUDIO_INT8, AUDIO_INT16, AUDIO_INT24};
constexpr int OPUS_RATES[] = {8000, 12000, 16000, 24000, 48000};

// RIFF sizes are 32-bit: the whole file, header included, stays below 4 GiB.
constexpr std::uint64_t RIFF_LIMIT = 0xFFFFFFFFull;

// int32 holds 8, 16, 24 and 32-bit input exactly; lossy encoders take floats.
const WriteRules RULES[] = {
    {WriteFormat::Wav, "WAV", "WAV", MAX_CHANNELS, 0.0, 0.0, {}, {WAV_STORED}, false, RIFF_LIMIT, AUDIO_INT32},
    {WriteFormat::Flac, "FLAC", "FLAC", 8, 655350.0, 0.0, {}, {FLAC_STORED}, false, 0, AUDIO_INT32},
    {WriteFormat::Vorbis, "Vorbis", "OGG", 255, 0.0, 600.0, {}, {}, true, 0, AUDIO_SINGLE},
    {WriteFormat::Opus, "Opus", "OGG", 8, 0.0, 600.0, {OPUS_RATES}, {}, true, 0, AUDIO_SINGLE},
    // The encoder's own table decides the rates (see FfmpegAudioBackend.cpp).
    {WriteFormat::Aac, "AAC", "MPEG-4", 8, 0.0, 0.0, {}, {}, false, 0, AUDIO_SINGLE},
};

// The separator goes before each rate but the first, and is " or " when that rate is the last:
// 8000, 12000 or 16000.
std::string rateList(const List<int>& rates) {
    std::string text;
    for (const int* r = rates.begin(); r != rates.end(); ++r) {
        if (r != rates.begin()) text += r + 1 == rates.end() ? " or " : ", ";
        text += std::to_string(*r);
    }
    return text;
}

std::size_t checkedChannels(double channels, std::size_t formatMaximum) {
    // Written as a negated comparison so that NaN is refused too. Infinity equals its own floor
    // and falls to the maximum, so the cast below only sees whole numbers in range.
    if (!(channels >= 1.0) || channels != std::floor(channels) || channels > static_cast<double>(formatMaximum)) {
        throw pellorplugin::PluginError("UnsupportedOutputChannels",
                                        "this format holds 1 to " + std::to_string(formatMaximum) + " channels");
    }
    return static_cast<std::size_t>(channels);
}

int checkedSampleRate(double rate) {
    // The upper bound is the largest 32-bit int, which keeps the cast defined.
    if (!(rate >= 1.0) || rate != std::floor(rate) || rate > 2147483647.0) {
        throw pellorplugin::PluginError("UnsupportedSampleRate", "the sample rate must be a positive whole number");
    }
    return static_cast<int>(rate);
}

AudioDataType storedType(const WriteRules& rules, const std::optional<std::u16string>& name) {
    if (rules.storedTypes.empty()) return rules.filterType;  // the codec decides; FileDataType is not asked
    // This default skips the list check below, so every non-empty storedTypes has to contain
    // AUDIO_INT16.
    if (!name || name->empty()) return AUDIO_INT16;
    AudioDataType type = AUDIO_UNSPECIFIED;
    // An unknown name and a known type the format lacks, such as AUDIO_INT32 for FLAC, end in the
    // same error.
    if (vennet::multimedia::findAudioDataTypeNamed(*name, type) &&
        std::find(rules.storedTypes.begin(), rules.storedTypes.end(), type) != rules.storedTypes.end()) {
        return type;
    }
    throw pellorplugin::PluginError("WriteNotSupported",
                                    std::string(rules.name) + " files cannot store this FileDataType");
}

}  // namespace

// The reference points into the constant table, so it stays valid after the call.
const WriteRules& writeRulesFor(WriteFormat format) {
    for (const WriteRules& rules : RULES) {
        if (rules.format == format) return rules;
    }
    throw pellorplugin::PluginError("Unexpected", "no write rules for this format");
}

AudioDataType filterTypeFor(WriteFormat format) { return writeRulesFor(format).filterType; }

CheckedSettings checkWriteSettings(const WriteRules& rules, const SinkSettings& settings) {
    CheckedSettings checked;
    checked.stored = storedType(rules, settings.fileDataType);
    checked.channels = checkedChannels(settings.channels, rules.maxChannels);
    if (rules.maxSampleRate > 0.0 && settings.sampleRate > rules.maxSampleRate) {
        throw pellorplugin::PluginError("MaxFlacSampleRate", std::string(rules.name) + " holds at most " +
                                                                 std::to_string(static_cast<long>(rules.maxSampleRate)) +
                                                                 " Hz");
    }
    // The bound itself is refused: 600 fails, 601 passes. Zero and negative rates are left to
    // checkedSampleRate, which reports them as UnsupportedSampleRate.
    if (rules.minSampleRate > 0.0 && settings.sampleRate <= rules.minSampleRate && settings.sampleRate > 0.0) {
        throw pellorplugin::PluginError("MinOggSampleRate", std::string(rules.container) + " needs more than " +
                                                                std::to_string(static_cast<long>(rules.minSampleRate)) +
                                                                " Hz");
    }
    checked.sampleRate = checkedSampleRate(settings.sampleRate);
    if (!rules.rates.empty() &&
        std::find(rules.rates.begin(), rules.rates.end(), checked.sampleRate) == rules.rates.end()) {
        throw pellorplugin::PluginError("UnsupportedSampleRate",
                                        std::string(rules.name) + " takes " + rateList(rules.rates) + " Hz");
    }
    // NaN fails this form of the test as well.
    if (rules.takesQuality && !(settings.quality >= 0.0 && settings.quality <= 1.0)) {
        throw pellorplugin::PluginError("UnsupportedBitRate", "Quality must lie between 0 and 1");
    }
    return checked;
}

}  // namespace vmmaudiodevice
