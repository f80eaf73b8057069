/*
 * Wraps the library's readers and writers so that commands can work with checked properties and
 * plain byte buffers. Opening an input finds the device and converter through Plugins, opens the
 * reader and settles the sizes that later reads use to measure their buffers. Audio properties are
 * queried before the reader exists, while video properties come from the reader once it is open.
 * The writer functions do the reverse: they set everything on a new writer, open it last and hand
 * it to the caller, who owns it. Video frames then go out plane by plane through writeFrame.
 */
#include "Media.hpp"

#include <cstdio>
#include <memory>

#include "PipedInputs.hpp"
#include "Samples.hpp"

namespace mm = vennet::multimedia;

namespace vmm {

namespace {

// The comparison is exact, so `ext` must come without its dot and in lower case.
bool oneOf(const std::string& ext, std::initializer_list<const char*> list) {
    for (const char* item : list)
        if (ext == item) return true;
    return false;
}

}  // namespace

bool isAudioOutputExtension(const std::string& ext) {
    return oneOf(ext, {"wav", "flac", "ogg", "oga", "opus", "m4a", "mp4"});
}

bool isVideoOutputExtension(const std::string& ext) {
    return oneOf(ext, {"avi", "mp4", "m4v", "mj2"});
}

AudioInput::AudioInput(const std::string& path, const Plugins& plugins) {
    std::u16string name = inputName(path);
    std::string device = plugins.audioDevice(), converter = plugins.audioConverter();
    properties = mm::getAudioProperties(name, device.c_str(), converter.c_str());
    // The checks run before the reader is made, so a file without usable audio fails with a
    // message that names it. The channel count and sample size must be known, because read()
    // multiplies by both.
    if (!properties.numChannels || *properties.numChannels == 0)
        throw MediaError("'" + path + "' has no audio the device can read");
    if (!properties.dataType)
        throw MediaError("the audio device does not say which sample type '" + path + "' delivers");
    type = *properties.dataType;
    sampleBytes = sampleSize(type);
    channels = *properties.numChannels;
    // An unknown rate is no error here; it becomes 0, which callers can test for.
    sampleRate = properties.sampleRate.value_or(0.0);
    reader = std::make_unique<mm::fmmfb2audioreader>(name, device.c_str(), converter.c_str(), 0);
    reader->open();
}

AudioInput::~AudioInput() = default;

// Replaces the content of `block`, so the caller can reuse one vector. With 1024 samples read from
// 2 channels of 2 bytes each, the block holds 1024 * 2 * 2 = 4096 bytes; at the end of the stream
// it is empty.
std::size_t AudioInput::read(std::vector<unsigned char>& block, std::size_t frames) {
    unsigned char* samples = nullptr;
    std::size_t got = reader->readAudio(&samples, frames);
    // Takes ownership of the array the reader handed over before assign() runs, since assign() may
    // throw when it needs memory.
    std::unique_ptr<unsigned char[]> owned(samples);
    block.assign(samples, samples + got * channels * sampleBytes);
    return got;
}

void AudioInput::seek(std::uint64_t sample) { reader->seek(sample); }

void AudioInput::close() { reader->close(); }

VideoInput::VideoInput(const std::string& path, const Plugins& plugins) {
    std::u16string name = inputName(path);
    std::string device = plugins.videoDevice(), converter = plugins.videoConverter();
    // What the device answered at the reader's open: the file is opened
    // (and, up to 512 MiB, its frames counted) once, not once more for the
    // media information.
    reader = std::make_unique<mm::fmmfb2videoreader>(name, device.c_str(), converter.c_str(), 0);
    reader->open();
    describe(path);
}

VideoInput::VideoInput(const std::string& path, const Plugins& plugins, std::uint64_t index,
                       std::optional<double> seconds) {
    std::u16string name = inputName(path);
    std::string device = plugins.videoDevice(), converter = plugins.videoConverter();
    reader = std::make_unique<mm::fmmfb2videoreader>(name, device.c_str(), converter.c_str(), 0);
    // A given time wins: `index` is then ignored.
    if (seconds)
        reader->openAtTime(*seconds);
    else
        reader->openAt(index);
    describe(path);
}

// Needs an open reader, since it asks the reader for the properties. Both constructors end with
// it, and frameBytes() is valid only afterwards.
void VideoInput::describe(const std::string& path) {
    properties = reader->getVideoProperties();
    if (!properties.width || !properties.height || *properties.width == 0 || *properties.height == 0)
        throw MediaError("'" + path + "' has no video the device can read");
    width = *properties.width;
    height = *properties.height;
    // A device that leaves these out is taken to deliver 3 bands of VIDEO_UINT8. Width and height
    // have no such default and must be known.
    bands = properties.bands.value_or(3);
    type = properties.dataType.value_or(VIDEO_UINT8);
    if (!mm::findVideoElementSize(type, elementSize) || elementSize == 0)
        throw MediaError("the video device delivers elements of an unknown type");
}

VideoInput::~VideoInput() = default;

bool VideoInput::read(std::vector<unsigned char>& frame) {
    // The reader writes straight into the buffer, so it must hold a whole frame first: 1920 x 1080
    // with 3 bands of 1 byte needs 6220800 bytes.
    frame.resize(frameBytes());
    return reader->readVideo(frame.data(), 1) == 1;
}

void VideoInput::seek(std::uint64_t index) { reader->seek(index); }

void VideoInput::seekTime(double seconds) { reader->seekTime(seconds); }

std::uint64_t VideoInput::tell() const { return reader->tell(); }

double VideoInput::frameTime() const { return reader->getFrameTime(); }

bool VideoInput::atEnd() { return reader->isEndOfStream(); }

void VideoInput::close() { reader->close(); }

std::unique_ptr<mm::tmmfb2audiowriter> openAudioWriter(const std::string& path,
                                                       const Plugins& plugins, double sampleRate,
                                                       std::size_t channels,
                                                       AudioDataType inputType,
                                                       const AudioOutputSettings& settings) {
    std::string device = plugins.audioDevice(), converter = plugins.audioConverter(),
                filter = plugins.audioFilter();
    auto writer = std::make_unique<mm::tmmfb2audiowriter>(toU16(path), device.c_str(),
                                                          converter.c_str(), filter.c_str());
    // The writer takes a whole number, so the rate is rounded to the nearest: 44099.6 becomes
    // 44100.
    writer->setSampleRate(static_cast<std::size_t>(sampleRate + 0.5));
    writer->setNumChannels(channels);
    writer->setInputDataType(inputType);
    // Options the user did not give are not passed on, which leaves the writer's own defaults in
    // force.
    if (settings.fileType) writer->setFileDataType(*settings.fileType);
    if (settings.bitRate) writer->setMpeg4AudioBitRate(*settings.bitRate);
    if (settings.quality) writer->setOggQuality(*settings.quality);
    writer->open();
    return writer;
}

std::unique_ptr<mm::tmmfb2videowriter> openVideoWriter(const std::string& path,
                                                       const Plugins& plugins, std::size_t width,
                                                       std::size_t height, std::size_t bands,
                                                       VideoDataType type,
                                                       const VideoOutputSettings& settings) {
    // Checked before a writer is made, because the layouts below exist only for 1 and 3 planes.
    if (bands != 1 && bands != 3)
        throw MediaError("frames of " + std::to_string(bands) + " bands cannot be written");
    std::string ext = extensionOf(path);
    std::string device = plugins.videoDevice(), converter = plugins.videoConverter(),
                filter = plugins.videoFilter();
    auto writer = std::make_unique<mm::tmmfb2videowriter>(toU16(path), device.c_str(),
                                                          converter.c_str(), filter.c_str());
    writer->setWidth(width);
    writer->setHeight(height);
    writer->setVideoDataType(type);
    // Tells the writer how many planes each frame brings; it must agree with the pointers
    // writeFrame passes.
    writer->setFourCC(bands == 3 ? FOURCC_RAW_3_PLANES : FOURCC_RAW_1_PLANE);
    writer->setFrameRate(settings.frameRate);
    writer->setVideoQuality(settings.quality);
    writer->setCompressionFactor(settings.compressionRatio);
    // The extension decides first, so `mjpeg` has no effect for mp4, m4v or mj2, and `lossy`
    // matters for mj2 only. Any other extension ends in one of the AVI types.
    if (ext == "mp4" || ext == "m4v") {
        writer->setFileType(MMFILE_MPEG4);
        // H.264 in 4:2:0 holds even sizes only: the encoder pads, and
        // decoders show the padded picture.
        if (width % 2 != 0 || height % 2 != 0) {
            // Only a notice: the writer still gets the true size. For 641 x 479 it announces 642 x
            // 480.
            std::fprintf(stderr,
                         "vmm: '%s': H.264 stores even sizes only; %zux%zu is written as %zux%zu "
                         "(black added at the right and bottom)\n",
                         path.c_str(), width, height, width + width % 2, height + height % 2);
        }
    } else if (ext == "mj2") {
        writer->setFileType(MMFILE_LOSSY_CAPABLE);
        if (settings.lossy) writer->setCompressionMethod("Lossy");
    } else if (settings.mjpeg) {
        writer->setFileType(MMFILE_MJPEG_CAPABLE);
        writer->setCompressionMethod("MJPEG Compressor");
    } else {
        writer->setFileType(bands == 1 ? MMFILE_GRAYSCALE_AVI : MMFILE_UNCOMPRESSED_AVI);
    }
    writer->open();
    return writer;
}

// Finds the planes by byte offset. At 640 x 480 with 1-byte elements a plane is 307200 bytes, so
// the second starts at 307200 and the third at 614400. Grey frames pass null for both.
void writeFrame(mm::tmmfb2videowriter& writer, const unsigned char* frame, std::size_t width,
                std::size_t height, std::size_t bands, std::size_t elementSize) {
    std::size_t plane = width * height * elementSize;
    const unsigned char* second = bands == 3 ? frame + plane : nullptr;
    const unsigned char* third = bands == 3 ? frame + 2 * plane : nullptr;
    writer.writeVideo(frame, second, third);
}

}  // namespace vmm
