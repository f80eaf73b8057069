#pragma once
/**
 * File readers. A reader serves one file: construct, `open()`, read until the
 * end, `close()`, destroy. Each reader drives one channel made from the
 * device and converter plug-in paths given to its constructor. Readers are
 * not thread-safe: one caller thread at a time.
 *
 * Failures: a missing file throws `InputFileNotFoundException` before any
 * plug-in is loaded; a plug-in that cannot be loaded arrives as a plain
 * `Exception` named "ConverterCreationFailed" or "ChannelCreationFailed";
 * plug-in errors arrive as `AudioWriteException` / `VideoWriteException`
 * (also for readers) with the medium's table message, or as
 * `UnexpectedException` when they happen while a read waits; 5 seconds
 * without data throw `ReadTimeOutException`. Reading before the first
 * `open()` or after `close()` throws an `Exception` named "NotOpen"; so does
 * a read that waits in another thread while `close()` runs. Every exception
 * carries in its `detail()` the file and the plug-in's own identifier and
 * words where they are known.
 */
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/any.hpp>

#include "vennet/DataTypes.hpp"
#include "vennet/EventHandlers.hpp"
#include "vennet/Export.hpp"
#include "vennet/MediaInfo.hpp"

namespace vennet {
namespace multimedia {

class ChannelHolder;
namespace reader {
class InputSource;
}

/** Abstract base of the readers: file check, channel, options, timed wait, rewind. */
class VENNET_API fmmfb2filereader {
public:
    /**
     * `eventHandler` passes to the reader at the call (released exactly once,
     * also when construction fails). `inputStreamLimit` bounds the channel's
     * input stream in its units (samples per channel, or frames; 0: a small
     * default depth of records).
     */
    fmmfb2filereader(const std::u16string& fileName, const char* devicePluginPath,
                     const char* converterPluginPath, std::size_t inputStreamLimit,
                     EventHandler* eventHandler);
    virtual ~fmmfb2filereader();

    /**
     * Initialises and opens the channel; may be called again, and then starts
     * again from the beginning of the file with nothing left of the last pass.
     */
    virtual void open();
    /** Closes the channel; a recorded plug-in error is thrown afterwards. */
    virtual void close();
    virtual bool isEndOfStream() = 0;
    /** Back to the start of the file: close, discard waiting input, open again. */
    virtual void resetStreamPosition();

    std::u16string getFileName();

    fmmfb2filereader(const fmmfb2filereader&) = delete;
    fmmfb2filereader& operator=(const fmmfb2filereader&) = delete;

protected:
    virtual void getInitOptions(std::map<std::string, void*>& options);
    virtual void getOpenOptions(std::map<std::string, void*>& options);
    /** Called by `open()` with the device's answers to init, before they are released; keeps nothing here. */
    virtual void keepInitResults(const std::map<std::string, void*>& results);

    /** Device done and nothing waiting. Throws "NotOpen" unless open. */
    bool isEoF();
    /** Throws "NotOpen" unless `open()` has succeeded and `close()` has not run since. */
    void requireOpen() const;
    /**
     * As `resetStreamPosition()`, with the open options of the moment, but
     * the channel stays open: the device is started again in place and what
     * was queued is dropped (a seek). Errors as `resetStreamPosition()`'s,
     * but for one that ended the pass before: the new pass starts clear.
     */
    void restartStream();
    /** As `restartStream()`, with `openOptions` as given instead of those of `getOpenOptions`. */
    void restartStream(const std::map<std::string, void*>& openOptions);
    /**
     * Waits (busy polling, at most 5 s) for the next records and appends
     * them to `data`; returns the units read, 0 at the end of the input. The
     * caller releases every record appended. Records decoded before a device
     * error come first; the read that then meets the error was waiting for
     * data and throws `UnexpectedException` whose detail names the medium's
     * exception, the table's message and the device's identifier and words;
     * every later call throws the medium's exception itself, until a seek
     * (`restartStream`) starts a new pass.
     */
    std::size_t readDataFromInputStream(std::vector<void*>& data, std::size_t count);
    /**
     * As above, offering the device `buffer` (`bytes` long) to write the
     * first record's data into (see `pellorcore::InputStream::readInto`).
     */
    std::size_t readDataFromInputStream(std::vector<void*>& data, std::size_t count, void* buffer,
                                        std::size_t bytes);
    /** Frees one input record as the stream delivered it; never throws. */
    static void releaseRecord(void* record);
    /**
     * Gives a record whose data entry the caller has emptied back to the
     * channel, which may have the device fill it again; never throws.
     */
    void recycleRecord(void* record) noexcept;

private:
    // Before the holder, so that a pipe's copy goes after the channel that reads it.
    std::unique_ptr<reader::InputSource> source;
    std::unique_ptr<ChannelHolder> channelHolder;
    boost::any fileNameOption;
    // Cleared first by close(), so that a read waiting in another thread sees it.
    std::atomic<bool> opened{false};
    // A read has already reported the device's error of this pass.
    bool errorReported = false;

    static const char* const FILENAME;
    static const std::size_t MAX_READ_TIMEOUT;
    static const std::size_t OUTPUT_STREAM_LIMIT;
};

/**
 * Reads the samples of an audio file. Each `readAudio` returns one block:
 * the records the device delivered laid end to end. The shipped audio device
 * delivers samples interleaved (all channels of sample 0, then sample 1, ...)
 * in the file's own sample type wherever it has one, so a block is
 * `channels x result` interleaved samples of one `AudioDataType`.
 */
class VENNET_API fmmfb2audioreader : public fmmfb2filereader {
public:
    fmmfb2audioreader(const std::u16string& fileName, const char* devicePluginPath,
                      const char* converterPluginPath, std::size_t inputStreamLimit);
    ~fmmfb2audioreader() override;

    /** As the base's; the next read starts at sample 0. */
    void open() override;
    bool isEndOfStream() override;
    /** As the base's; the next read starts at sample 0. */
    void resetStreamPosition() override;
    void getOpenOptions(std::map<std::string, void*>& options) override;

    /**
     * Reads up to `numSamples` samples per channel. Returns the samples per
     * channel delivered, 0 at the end. On a result above 0, `*samples` is a
     * new array (`delete[]` it) of size x channels x result bytes; on 0 it is
     * null. `samples` must not be null ("InvalidArgument"). The block is
     * sized from the first record's type and channels: should a device break
     * that promise within one read, copies stop at the block's end and what
     * no record filled is zero. A record type outside `AudioDataType` is
     * refused ("InvalidDataType") and the read's records are dropped.
     */
    std::size_t readAudio(unsigned char** samples, std::size_t numSamples);
    /**
     * Reads up to `numSamples` samples per channel into `samples`, the
     * caller's memory of `numSamples` x channels x sample size bytes in the
     * type and channel count the device announced for the file (those of
     * `getAudioProperties`, and of `readAudio`'s blocks). Returns the samples
     * per channel written, 0 at the end. Memory past them but within the
     * `numSamples` may have been written too (libsndfile zeroes what a short
     * read leaves); memory past `numSamples` never is. Where the device reads
     * the file's samples as they are stored, it writes them there itself,
     * with no block in between.
     *
     * Throws "InvalidArgument" for a null `samples` or a size that cannot be
     * addressed, "InvalidDataType" when the device announced no type or
     * channel count, or delivers records of another frame size (their
     * samples are dropped, nothing is written past the memory), and what
     * `readAudio` throws.
     */
    std::size_t readAudioInto(unsigned char* samples, std::size_t numSamples);

    /**
     * Makes the next `readAudio` start exactly at `sample` (per channel,
     * counted from 0 as a full read counts them): the device is opened
     * again with "StartSample" set to it, as `resetStreamPosition()` does
     * with 0, so samples already waiting are dropped; the channel itself
     * stays open. At or past the end the
     * next read returns 0. Lossless files give the full read's samples bit
     * for bit; lossy ones are decoded from far enough before `sample` that
     * they match it within the decoder's rounding. A seek to `tell()` does
     * nothing.
     *
     * Throws "NotOpen" before the first `open()`, and "SeekOutOfRange" for a
     * sample beyond 2^53 (the option carries a double), both before anything
     * changes. A device that cannot seek reports its error as any open does.
     * After a read error (damage) the seek starts a clean pass: reads from
     * the target give the file's samples, and the damage's error again
     * where they reach it.
     */
    void seek(std::uint64_t sample);
    /**
     * The sample (per channel) that the next `readAudio` delivers first: 0
     * after `open()` and `resetStreamPosition()`, the target after `seek`,
     * advanced by every sample read. Divided by the sample rate, the time in
     * seconds of that sample. Not clamped to the file's length.
     */
    std::uint64_t tell() const;
    /**
     * The media information the device gave at the last successful `open()`,
     * the same as `getAudioProperties` for the file (its `dataType` and
     * `numChannels` are those of `readAudio`'s blocks), without opening the
     * file once more; every field unknown before the first.
     */
    AudioProperties getAudioProperties() const;

protected:
    /** Keeps the media information and the frame size the device announces, for `readAudioInto`. */
    void keepInitResults(const std::map<std::string, void*>& results) override;

private:
    /** The start sample's option value set to `startSample`. */
    void setStartSampleOption();

    AudioProperties properties;
    boost::any startSampleOption;
    // A seek's open options, kept from seek to seek: their one entry and its key.
    std::map<std::string, void*> seekOptions;
    std::uint64_t startSample = 0;  // what the next open options ask for
    std::uint64_t position = 0;
    std::size_t announcedFrameBytes = 0;  // channels x sample size, as the device announced at init; 0: unknown
    std::vector<void*> recordScratch;  // each read's records; its capacity outlives the read

    static const char* const START_SAMPLE;
};

/**
 * Reads the frames of a video file, one per call, with a look-ahead of one
 * frame so that `isEndOfStream()` is known before the next `readVideo`. The
 * shipped video device delivers each frame as extents (height, width, bands)
 * with every band a plane stored column by column: element (r, c, b) at index
 * r + height * (c + width * b), `VIDEO_UINT8` (or `VIDEO_UINT16` for deeper
 * sources).
 */
class VENNET_API fmmfb2videoreader : public fmmfb2filereader {
public:
    fmmfb2videoreader(const std::u16string& fileName, const char* devicePluginPath,
                      const char* converterPluginPath, std::size_t inputStreamLimit);
    ~fmmfb2videoreader() override;

    void open() override;
    /**
     * `open()` and `seek(frame)` in one: the channel is opened at the frame,
     * so the look-ahead waits for it alone, not for frame 0 first. Throws
     * what `open()` and `seek` throw ("SeekOutOfRange" beyond frame 2^53,
     * before anything is opened).
     */
    void openAt(std::uint64_t frame);
    /** `open()` and `seekTime(seconds)` in one, as `openAt` is for a frame. */
    void openAtTime(double seconds);
    void close() override;
    bool isEndOfStream() override;
    void resetStreamPosition() override;
    void getInitOptions(std::map<std::string, void*>& options) override;
    /** Adds nothing, except during a seek or an open at a position: "StartFrame" or "StartTime" for the one open it makes. */
    void getOpenOptions(std::map<std::string, void*>& options) override;

    /**
     * Copies the next frame into `frame`, which must hold a whole frame, and
     * returns 1; returns 0 without touching it when there is none. `count`
     * is not used. Every frame decoded before a failure is returned by a
     * read; the failure (a damaged file's error, a time-out) comes from the
     * read after the last good frame.
     */
    std::size_t readVideo(unsigned char* frame, std::size_t count);
    /**
     * As `readVideo`, but hands over the device's own block instead of
     * copying it: on 1, `*frame` is a new array (`delete[]` it) of `*bytes`
     * bytes, the whole frame, or null with `*bytes` 0 for a frame without
     * data; on 0 (the end) and on a throw, null and 0. Null `frame` or
     * `bytes`: "InvalidArgument".
     */
    std::size_t takeVideo(unsigned char** frame, std::size_t* bytes);
    /**
     * Gives back a block that `takeVideo` handed over (`bytes` as it gave
     * them), once the host is done with it: the reader passes it to the
     * device for a later frame of that size, whose pages are then already
     * there, or frees it with `delete[]`. The reader keeps at most one;
     * null is ignored. Never throws.
     */
    void recycleVideo(unsigned char* block, std::size_t bytes) noexcept;
    /**
     * Up to `count` frames, as `readVideo` reads them one after the other,
     * into `frames`: frame i at `frames + i * frameBytes`. The look-ahead
     * for each frame after the first offers the device its place, and a
     * device that converts frames on the caller's thread writes it there,
     * with no copy. Returns the frames read, fewer at the end. Throws
     * "InvalidArgument" for null `frames` (with `count` above 0) and,
     * before writing it, for a frame whose size is not `frameBytes`; the
     * read's exceptions otherwise, after the frames read before them.
     */
    std::size_t readVideoFrames(unsigned char* frames, std::size_t count, std::size_t frameBytes);
    /** Ask for hardware decoding at the next `open()`; false by default. */
    void setHWAccel(bool enable);

    /**
     * Makes the next `readVideo` deliver exactly frame `frame`, counted in
     * presentation order from 0 as a full read delivers them, whatever the
     * codec's reordering and however the frame rate varies. The device seeks
     * to the random-access point at or before the frame and decodes forward
     * from there; every frame's time comes from the MP4/MOV sample tables
     * or an AVI index, or else from one read of the file's packets at the
     * first seek. Past the last frame, `isEndOfStream()` is true and
     * `readVideo` returns 0. The device is started again in place, the
     * channel staying open, and the seek waits for the frame. The read
     * after a seek looks no further ahead: the next frame is decoded when
     * it is asked for (a read or `isEndOfStream()`). A seek to `tell()`
     * does nothing.
     *
     * Throws "NotOpen" before the first `open()` and "SeekOutOfRange" beyond
     * frame 2^53, both before anything changes; the read's exceptions
     * otherwise.
     */
    void seek(std::uint64_t frame);
    /**
     * Makes the next `readVideo` deliver the frame shown at `seconds` (the
     * last one whose time, as `getFrameTime()` gives it, is not after
     * `seconds`; the first frame for earlier times). From the end of the
     * stream on (the duration the file gives, never before the last
     * frame's time), no frame is shown: the end, as `seek` past the last
     * frame, with `tell()` the frame count where the device counted the
     * frames exactly. Fails with the device's error when the file's frames
     * carry no times. Throws "NotOpen" before the first `open()`,
     * "SeekOutOfRange" for a time that is not finite.
     */
    void seekTime(double seconds);
    /**
     * Index of the frame that the next `readVideo` delivers: 0 after `open()`
     * and `resetStreamPosition()`, the target after a seek, one more after
     * every frame read (the frame count at the end). Not clamped to the
     * file's length.
     */
    std::uint64_t tell() const;
    /**
     * Presentation time, in seconds from the start of the stream, of the
     * frame that the last `readVideo` delivered. NaN before any frame was
     * read since `open()`, `resetStreamPosition()` or a seek, and for a file
     * whose frames carry no times.
     */
    double getFrameTime() const;
    /**
     * The media information the device gave at the last successful `open()`,
     * the same as `getVideoProperties` for the file, without opening it once
     * more; every field unknown before the first.
     */
    VideoProperties getVideoProperties() const;

protected:
    void keepInitResults(const std::map<std::string, void*>& results) override;

private:
    /** True with the next frame held after the checks every read makes; false at the end. */
    bool holdNextFrame();
    /** The held frame's bytes as its extents and type give them; 0 without data. */
    std::size_t heldFrameBytes() const;
    /** The held frame is delivered: its time kept, the next one waited for (into `next` if given) unless a seek put that off. */
    void moveOn(unsigned char* next = nullptr, std::size_t nextBytes = 0);
    /** Waits for the next frame (into `next` if given); a failure is kept for the next read. */
    void lookAhead(unsigned char* next = nullptr, std::size_t nextBytes = 0);
    /**
     * Lets the held frame go: back to the channel with its block, or with
     * the spare block in place of one the host took, for the device to fill
     * again; released when it has neither.
     */
    void releaseHeldFrame() noexcept;
    /** readVideoFrames' loop; `got` counts the frames written so far. */
    void readFramesInto(unsigned char* frames, std::size_t count, std::size_t frameBytes, std::size_t& got);
    /** A cached frame in the host's memory is copied into a block of its own (dropped if that fails). */
    void ownCachedFrame() noexcept;
    /** The next frame becomes the cached one; `into` (`intoBytes` long) is offered to the device for it. */
    void cacheFrame(unsigned char* into = nullptr, std::size_t intoBytes = 0);
    /** Starts the device again in place with `start` ("StartFrame" or "StartTime") set to `value`. */
    void reopenAt(const char* start, double value);
    /** The first open, with `start` set to `value`. */
    void openWith(const char* start, double value);
    /** After a seek by time: the index of the frame the device found (or the end). */
    void takePositionOfTime();

    bool useHWAccel;
    boost::any hwAccelOption;
    boost::any startOption;
    const char* startKey = nullptr;  // set only while a seek or an open at a position opens the channel
    std::uint64_t position = 0;
    double frameTime;
    struct RecordRelease {
        void operator()(std::vector<boost::any>* record) const noexcept;
    };
    std::unique_ptr<std::vector<boost::any>, RecordRelease> cachedFrame;
    // A block the host gave back (recycleVideo), for the next record to carry back to the device.
    std::unique_ptr<unsigned char[]> spareBlock;
    std::size_t spareBytes = 0;
    // What ended the wait for the frame after the last one delivered; the
    // next read throws it.
    std::exception_ptr lookAheadError;
    // Set by a seek or an open at a position: the read that delivers the
    // frame found waits for no next one (a host that seeks reads a frame or
    // a few there, and the frames decoded behind it were thrown away).
    bool lookAheadDeferred = false;
    VideoProperties properties;

    static const char* const USE_HARDWARE_ACCELERATION;
};

}  // namespace multimedia
}  // namespace vennet
