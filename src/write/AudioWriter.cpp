/*
 * Writes audio through the plugin channel held by the base class, taking samples stored channel by
 * channel and passing them on in frames of at most 65536 samples per channel. A caller sets the
 * rate, channel count and types, then calls open(), writeAudio() as often as needed, and close().
 * Within open() the order is init, filter, open, because the data type the device reports at init
 * may be sent back to it in the last step. The open flag in the base class decides whether a call
 * does its work, returns at once or throws.
 */
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <boost/any.hpp>
#include <tolv/filesystem.hpp>
#include <tolv/i18n.hpp>

#include "core/OptionMaps.hpp"
#include "vennet/DataTypes.hpp"
#include "vennet/Exceptions.hpp"
#include "vennet/OptionKeys.hpp"
#include "vennet/Writers.hpp"
#include "write/WriterErrors.hpp"

namespace vennet {
namespace multimedia {

const char* const tmmfb2audiowriter::FILENAME = option::FILENAME;
// Looked up in the init results, not sent; the type chosen from it goes out under
// OUTPUT_DATA_TYPE.
const char* const tmmfb2audiowriter::DATA_TYPE = option::DATA_TYPE;
const char* const tmmfb2audiowriter::CHOSEN_TRANSFORM_TYPE = "InterleaveTranspose";
const char* const tmmfb2audiowriter::TRANSFORM_TYPE = option::FILTER_TRANSFORM_TYPE;
const char* const tmmfb2audiowriter::OUTPUT_DATA_TYPE = option::FILTER_OUTPUT_DATA_TYPE;
const char* const tmmfb2audiowriter::SAMPLE_RATE = option::SAMPLE_RATE;
const char* const tmmfb2audiowriter::NUM_CHANNELS = option::NUMBER_OF_CHANNELS;
const char* const tmmfb2audiowriter::BITRATE = option::BIT_RATE;
const char* const tmmfb2audiowriter::QUALITY = option::QUALITY;
const char* const tmmfb2audiowriter::FILE_DATA_TYPE = option::FILE_DATA_TYPE;
// Counted in samples per channel, so the bytes in a frame also depend on the channel count and
// sample size.
const std::size_t tmmfb2audiowriter::MAX_FRAME_SIZE = 65536;
// Five full frames.
const std::size_t tmmfb2audiowriter::MAX_SAMPLES_IN_OUTPUT_STREAM = 327680;
const double tmmfb2audiowriter::DEFAULT_MPEG4_AUDIO_BITRATE = 128000.0;
const double tmmfb2audiowriter::DEFAULT_OGG_QUALITY = 0.5;

namespace {

std::u16string audioDataTypeToUString(AudioDataType type) {
    return tolv::i18n::to_ustring(audioDataTypeName(type));
}

// WAV and FLAC writers take the caller's own type when the filter can hand
// it over unchanged; everything else lets the device choose.
bool isWavOrFlac(const std::u16string& fileName) {
    // The comparison ignores case, so "take.WAV" counts as WAV; a name without an extension is
    // neither.
    const std::u16string nativeName = tolv::filesystem::detail::make_native_form(fileName, true);
    const std::u16string extension = tolv::filesystem::detail::extract_extension(nativeName);
    if (extension.empty()) return false;
    const tolv::i18n::case_insensitive rule;
    return tolv::i18n::lcctype::compare(extension.data(), extension.size(), u"wav", 3, rule) == 0 ||
           tolv::i18n::lcctype::compare(extension.data(), extension.size(), u"flac", 4, rule) == 0;
}

// An input type left at AUDIO_UNSPECIFIED is not in this list, so open() then falls back on the
// device's type.
bool filterPassesInputType(AudioDataType type) {
    return type == AUDIO_DOUBLE || type == AUDIO_SINGLE || type == AUDIO_INT16 || type == AUDIO_INT32;
}

}  // namespace

// The base class takes ownership of the new event handler at once and releases it even if its own
// construction throws.
tmmfb2audiowriter::tmmfb2audiowriter(const std::u16string& fileName, const char* devicePluginPath,
                                     const char* converterPluginPath, const char* filterPluginPath)
    : tmmfb2filewriter(fileName, devicePluginPath, converterPluginPath, filterPluginPath,
                       MAX_SAMPLES_IN_OUTPUT_STREAM, new AudioEventHandler()),
      fileDataType(AUDIO_UNSPECIFIED),
      inputDataType(AUDIO_UNSPECIFIED),
      sampleRate(0),
      numChannels(0),
      mpeg4AudioBitRate(DEFAULT_MPEG4_AUDIO_BITRATE),
      oggQuality(DEFAULT_OGG_QUALITY) {
    setIsOpen(false);
}

tmmfb2audiowriter::~tmmfb2audiowriter() = default;

void tmmfb2audiowriter::open() {
    if (getIsOpen()) return;

    SentOptions initOptions;
    // For a named pipe, prepareOutput() returns the path of a private temporary file, so the
    // device must be given this result and not getFileName().
    initOptions.set(FILENAME, prepareOutput());

    InitResults initResults;
    initChannel(initOptions.map(), initResults.map());

    // The device's wish, passed on unread; null when it gave none.
    void* const deviceDataType = initResults.map()[DATA_TYPE];

    // The filter gets an empty map here; its transform and output type travel with the open
    // options below.
    SentOptions filterOptions;
    addFilter(filterOptions.map());

    SentOptions openOptions;
    openOptions.set(TRANSFORM_TYPE, tolv::i18n::to_ustring(CHOSEN_TRANSFORM_TYPE));
    if (isWavOrFlac(getFileName()) && filterPassesInputType(inputDataType)) {
        openOptions.set(OUTPUT_DATA_TYPE, audioDataTypeToUString(inputDataType));
    } else {
        // Still owned by initResults: released there, once.
        openOptions.setBorrowed(OUTPUT_DATA_TYPE, deviceDataType);
    }
    // Numbers are sent as double because boost::any keeps the exact type, and a reader asking for
    // another numeric type would not get the value.
    openOptions.set(SAMPLE_RATE, static_cast<double>(sampleRate));
    openOptions.set(NUM_CHANNELS, static_cast<double>(numChannels));
    openOptions.set(BITRATE, mpeg4AudioBitRate);
    openOptions.set(QUALITY, oggQuality);
    // With no file type set, the key is left out of the map altogether.
    if (fileDataType != AUDIO_UNSPECIFIED) {
        openOptions.set(FILE_DATA_TYPE, audioDataTypeToUString(fileDataType));
    }

    openChannel(openOptions.map());
    // Set last: openChannel() returns without doing anything if the flag is already true, and an
    // exception from any step above leaves the writer closed.
    setIsOpen(true);
}

// The flag is cleared after closeChannel(), which returns early on a closed writer and would
// otherwise neither drain the queue nor close the device. A second close() therefore does nothing.
void tmmfb2audiowriter::close() {
    closeChannel();
    setIsOpen(false);
}

void tmmfb2audiowriter::writeAudio(const unsigned char* const data, const std::size_t& nSamples,
                                   const AudioDataType& dataType) {
    if (!getIsOpen()) writer::throwNotOpen();
    std::size_t sampleSize = 0;
    if (!findAudioSampleSize(dataType, sampleSize)) {
        throw Exception("InvalidDataType", "The audio data type is not one of the known sample types");
    }
    // A null pointer with zero samples is accepted: nFrames becomes 0 and an empty list goes to
    // the stream.
    if (data == nullptr && nSamples > 0) {
        writer::throwInvalidArgument("The audio data must not be null when samples are given");
    }
    const std::size_t channels = numChannels;
    // Every offset and length below stays inside this product.
    writer::checkedProduct(writer::checkedProduct(nSamples, channels), sampleSize);

    // Rounds up so that a short last frame is counted. 150000 samples per channel give ceil(2.29)
    // = 3 frames of 65536, 65536 and 18928 samples.
    const std::size_t nFrames = static_cast<std::size_t>(
        std::ceil(static_cast<double>(nSamples) * (1.0 / static_cast<double>(MAX_FRAME_SIZE))));

    std::vector<void*> entries;
    // The const is cast away so that the record holds an unsigned char*, the same type as in the
    // copied frames below; a boost::any reader must name that type exactly.
    if (nFrames == 1) {
        // The caller's layout is already the frame layout: no copy.
        std::vector<boost::any> record{const_cast<unsigned char*>(data), nSamples, channels, dataType};
        entries.push_back(&record);
        writeDataToOutputStream(entries, MAX_FRAME_SIZE);
        return;
    }

    std::vector<std::unique_ptr<unsigned char[]>> buffers;
    std::vector<std::vector<boost::any>> records;
    buffers.reserve(nFrames);
    // Reserved so that the addresses handed out stay valid.
    records.reserve(nFrames);
    entries.reserve(nFrames);
    std::size_t remaining = nSamples;
    std::size_t offset = 0;
    for (std::size_t k = 0; k < nFrames; ++k) {
        const std::size_t frameLength = remaining > MAX_FRAME_SIZE ? MAX_FRAME_SIZE : remaining;
        const std::size_t channelBytes = sampleSize * frameLength;
        buffers.emplace_back(new unsigned char[channelBytes * channels]);
        unsigned char* const buffer = buffers.back().get();
        for (std::size_t c = 0; c < channels; ++c) {
            // In the source, channel c starts at sample c * nSamples; in the frame it starts at c
            // * frameLength. With 150000 samples, the second frame's part of channel 1 is read
            // from sample 150000 + 65536 = 215536.
            std::memcpy(buffer + c * channelBytes, data + (c * nSamples + offset) * sampleSize,
                        channelBytes);
        }
        records.push_back(std::vector<boost::any>{buffer, frameLength, channels, dataType});
        entries.push_back(&records.back());
        remaining -= frameLength;
        offset += frameLength;
    }
    // The buffers and records are locals that the entries point into, so they have to outlive this
    // call.
    writeDataToOutputStream(entries, MAX_FRAME_SIZE);
}

// The setters just store their value, and open() reads it, so a change made while open is not sent
// until the next open(). The channel count is also read by each writeAudio() call and must match
// the layout of the data passed in.
AudioDataType tmmfb2audiowriter::getFileDataType() { return fileDataType; }
void tmmfb2audiowriter::setFileDataType(const AudioDataType& type) { fileDataType = type; }
AudioDataType tmmfb2audiowriter::getInputDataType() { return inputDataType; }
void tmmfb2audiowriter::setInputDataType(const AudioDataType& type) { inputDataType = type; }
std::size_t tmmfb2audiowriter::getSampleRate() { return sampleRate; }
void tmmfb2audiowriter::setSampleRate(const std::size_t& rate) { sampleRate = rate; }
std::size_t tmmfb2audiowriter::getNumChannels() { return numChannels; }
void tmmfb2audiowriter::setNumChannels(const std::size_t& channels) { numChannels = channels; }
double tmmfb2audiowriter::getMpeg4AudioBitRate() { return mpeg4AudioBitRate; }
void tmmfb2audiowriter::setMpeg4AudioBitRate(const double& bitRate) { mpeg4AudioBitRate = bitRate; }
double tmmfb2audiowriter::getOggQuality() { return oggQuality; }
void tmmfb2audiowriter::setOggQuality(const double& quality) { oggQuality = quality; }

}  // namespace multimedia
}  // namespace vennet
