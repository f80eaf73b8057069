#pragma once
/**
 * File writers. A writer serves one file: construct, set properties,
 * `open()`, write blocks or frames, `close()`, destroy. Each writer drives one
 * channel made from the device and converter plug-in paths, with the filter
 * plug-in on its output stream. Writers are not thread-safe: one caller
 * thread at a time.
 *
 * Failures: a missing output folder throws
 * `OutputFileLocationNotFoundException`; plug-ins that cannot be loaded
 * arrive as a plain `Exception` named "ConverterCreationFailed" or
 * "ChannelCreationFailed", or as `FilterCreationFailedException` at
 * `open()`; plug-in errors arrive as `AudioWriteException` /
 * `VideoWriteException` with the medium's table message, or as
 * `UnexpectedException` when they happen while a write waits. Writing on a
 * writer that is not open throws an `Exception` named "NotOpen". While a
 * writer is open it holds an exclusive advisory lock on its file: a second
 * writer's `open()` of the same file, in this process or another, throws the
 * medium's table error for a file that cannot be opened, its detail saying
 * that the file is in use.
 *
 * A named pipe as the file: the device writes (and seeks in) a private file
 * in the temporary folder, and `close()` passes it on whole into the pipe,
 * waiting for the pipe's reader; a close that cannot pass all of it on
 * throws `UnexpectedException` with the cause in the detail. The private
 * file goes at close, at a failed open and at destruction (a writer
 * destroyed without `close()` writes nothing into the pipe).
 */
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vennet/DataTypes.hpp"
#include "vennet/EventHandlers.hpp"
#include "vennet/Export.hpp"

namespace tolv {
namespace filesystem {
class file_lock;
class spooled_file;
}
}  // namespace tolv

namespace vennet {
namespace multimedia {

class ChannelHolder;

/** Abstract base of the writers: location check, channel, filter, flow control, drain. */
class VENNET_API tmmfb2filewriter {
public:
    tmmfb2filewriter(const std::u16string& fileName, const char* devicePluginPath,
                     const char* converterPluginPath, const char* filterPluginPath,
                     std::size_t outputStreamLimit, EventHandler* eventHandler);
    virtual ~tmmfb2filewriter();

    virtual void open() = 0;
    virtual void close() = 0;
    /** Returns once the output stream holds nothing more; no time limit. */
    virtual void drainOutput();

    std::u16string& getFileName();

    tmmfb2filewriter(const tmmfb2filewriter&) = delete;
    tmmfb2filewriter& operator=(const tmmfb2filewriter&) = delete;

protected:
    virtual void initChannel(const std::map<std::string, void*>& initOptions,
                             std::map<std::string, void*>& initResults);
    virtual void openChannel(const std::map<std::string, void*>& openOptions);
    /** Pushes every entry into the output stream, waiting (yielding) for space. */
    virtual void writeDataToOutputStream(std::vector<void*>& data, std::size_t frameSize);
    virtual void closeChannel();
    virtual void setIsOpen(bool open);
    virtual bool getIsOpen();

    void addFilter(const std::map<std::string, void*>& filterOptions);
    /**
     * The name the device is told to write: the file's own, or for a pipe
     * a private file made now (the medium's open error when none can be
     * made). Called by `open()` before `initChannel`.
     */
    std::u16string prepareOutput();

private:
    /** Locks the output file; throws the medium's open error when another writer has it. */
    void lockOutput();
    /** Drops the lock; after a failed open also the empty file that locking made. */
    void unlockOutput(bool openFailed) noexcept;

    // Before the holder, so that it goes after it: the device has closed the
    // file by the time the lock is dropped.
    std::unique_ptr<tolv::filesystem::file_lock> outputLock;
    // What the device writes for a pipe; before the holder, so that the
    // device has closed it by the time it is removed.
    std::unique_ptr<tolv::filesystem::spooled_file> pipeOutput;
    std::unique_ptr<ChannelHolder> channelHolder;
    std::u16string fileName;
    std::string filterPluginPath;
    bool isOpen;
    bool toPipe = false;

    static const std::size_t INPUT_STREAM_LIMIT;
};

/**
 * Writes audio. `writeAudio` takes `nSamples` samples per channel for
 * `getNumChannels()` channels stored channel after channel (channel c starts
 * at byte c x nSamples x size); the filter interleaves them and converts them
 * to the type the file stores.
 */
class VENNET_API tmmfb2audiowriter : public tmmfb2filewriter {
public:
    tmmfb2audiowriter(const std::u16string& fileName, const char* devicePluginPath,
                      const char* converterPluginPath, const char* filterPluginPath);
    ~tmmfb2audiowriter() override;

    void open() override;
    void close() override;

    /**
     * Hands one block to the output stream and returns when all of it has
     * been accepted. `dataType` outside the table: "InvalidDataType", nothing
     * written. `data` may be null only when `nSamples` is 0.
     */
    void writeAudio(const unsigned char* const data, const std::size_t& nSamples,
                    const AudioDataType& dataType);

    AudioDataType getFileDataType();
    void setFileDataType(const AudioDataType& type);
    AudioDataType getInputDataType();
    void setInputDataType(const AudioDataType& type);
    std::size_t getSampleRate();
    void setSampleRate(const std::size_t& rate);
    std::size_t getNumChannels();
    void setNumChannels(const std::size_t& channels);
    double getMpeg4AudioBitRate();
    void setMpeg4AudioBitRate(const double& bitRate);
    double getOggQuality();
    void setOggQuality(const double& quality);

private:
    AudioDataType fileDataType;
    AudioDataType inputDataType;
    std::size_t sampleRate;
    std::size_t numChannels;
    double mpeg4AudioBitRate;
    double oggQuality;

    static const char* const FILENAME;
    static const char* const DATA_TYPE;
    static const char* const CHOSEN_TRANSFORM_TYPE;
    static const char* const TRANSFORM_TYPE;
    static const char* const OUTPUT_DATA_TYPE;
    static const char* const SAMPLE_RATE;
    static const char* const NUM_CHANNELS;
    static const char* const BITRATE;
    static const char* const QUALITY;
    static const char* const FILE_DATA_TYPE;
    static const std::size_t MAX_FRAME_SIZE;
    static const std::size_t MAX_SAMPLES_IN_OUTPUT_STREAM;
    static const double DEFAULT_MPEG4_AUDIO_BITRATE;
    static const double DEFAULT_OGG_QUALITY;
};

/**
 * Writes video, one frame per `writeVideo`, planes stored column by column
 * as the FourCC says (see `FourCCType`).
 */
class VENNET_API tmmfb2videowriter : public tmmfb2filewriter {
public:
    tmmfb2videowriter(const std::u16string& fileName, const char* devicePluginPath,
                      const char* converterPluginPath, const char* filterPluginPath);
    ~tmmfb2videowriter() override;

    void open() override;
    /**
     * Finishes the file. With no frame written there is no file (its frame
     * size is the first frame's): the shipped device then throws
     * `VideoWriteException` "Could not initialize the video file for
     * writing." and leaves none.
     */
    void close() override;

    /**
     * Hands one frame to the output stream. Pixels are not copied, except
     * for odd-height frames of file type `MMFILE_MPEG4`, which are padded one
     * zero row higher.
     */
    void writeVideo(const unsigned char* const plane1, const unsigned char* const plane2,
                    const unsigned char* const plane3);

    double getFrameRate();
    void setFrameRate(const double& rate);
    std::size_t getWidth();
    void setWidth(const std::size_t& width);
    std::size_t getHeight();
    void setHeight(const std::size_t& height);
    VideoDataType getVideoDataType();
    void setVideoDataType(const VideoDataType& type);
    FourCCType getFourCC();
    void setFourCC(const FourCCType& fourCC);
    MMFileType getFileType();
    void setFileType(const MMFileType& type);
    std::size_t getVideoQuality();
    void setVideoQuality(const std::size_t& quality);
    std::size_t getCompressionFactor();
    void setCompressionFactor(const std::size_t& factor);
    std::string getCompressionMethod();
    void setCompressionMethod(const std::string& method);
    /** Bands of the FourCC: 0, 3, 1, 3 for 0 to 3; 0 for any other value. */
    std::size_t getNumBands();

private:
    std::u16string computeOutputFileFormat();
    std::u16string computeInputFrameTypeForFilter();
    std::u16string computeOutputDataTypeForFilter();
    bool isLossy();
    std::size_t padToEvenHeightForMpeg4(const unsigned char* const plane1,
                                        const unsigned char* const plane2,
                                        const unsigned char* const plane3, unsigned char*& padded1,
                                        unsigned char*& padded2, unsigned char*& padded3);

    double frameRate;
    std::size_t width;
    std::size_t height;
    VideoDataType videoDataType;
    FourCCType fourCC;
    MMFileType fileType;
    std::size_t videoQuality;
    std::size_t compressionFactor;
    std::string compressionMethod;

    static const std::size_t OUTPUT_STREAM_LIMIT;
    static const char* const FILENAME;
    static const char* const FILE_FORMAT;
    static const char* const EXPECTED_FRAME_TYPE;
    static const char* const INPUT_FRAME_TYPE;
    static const char* const OUTPUT_FRAME_TYPE;
    static const char* const OUTPUT_DATA_TYPE;
    static const char* const FRAME_RATE;
    static const char* const VIDEO_QUALITY;
    static const char* const COMPRESSION_RATIO;
    static const char* const IS_LOSSY;
    static const char* const BIT_DEPTH;
};

}  // namespace multimedia
}  // namespace vennet
