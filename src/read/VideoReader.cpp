#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <limits>

#include <boost/any.hpp>

#include "read/InitAnswers.hpp"
#include "read/ReaderSupport.hpp"
#include "vennet/DataTypes.hpp"
#include "vennet/Exceptions.hpp"
#include "vennet/OptionKeys.hpp"
#include "vennet/Readers.hpp"

namespace vennet {
namespace multimedia {

const char* const fmmfb2videoreader::USE_HARDWARE_ACCELERATION = option::USE_HARDWARE_ACCELERATION;

namespace {

// A video input record as far as its entries could be read; entries that
// are missing or of another type keep these starting values.
struct VideoRecordView {
    const unsigned char* data = nullptr;
    std::size_t extents[3] = {0, 0, 0};
    VideoDataType type = VIDEO_INVALID;
};

// What the shipped device adds behind the five entries: the frame's time in
// seconds and its index. Other devices may leave them out.
double optionalNumber(const std::vector<boost::any>& entries, std::size_t index) {
    if (entries.size() <= index) return std::numeric_limits<double>::quiet_NaN();
    const double* value = boost::any_cast<double>(&entries[index]);
    return value != nullptr ? *value : std::numeric_limits<double>::quiet_NaN();
}

VideoRecordView viewVideoRecord(const std::vector<boost::any>& entries) {
    VideoRecordView view;
    try {
        // Owned, or the host's memory that the device wrote the frame into.
        const boost::any& data = entries.at(0);
        if (const auto* owned = boost::any_cast<unsigned char*>(&data))
            view.data = *owned;
        else
            view.data = boost::any_cast<const unsigned char*>(data);
        view.extents[0] = boost::any_cast<std::size_t>(entries.at(1));
        view.extents[1] = boost::any_cast<std::size_t>(entries.at(2));
        view.extents[2] = boost::any_cast<std::size_t>(entries.at(3));
        view.type = boost::any_cast<VideoDataType>(entries.at(4));
    } catch (...) {
    }
    return view;
}

}  // namespace

void fmmfb2videoreader::RecordRelease::operator()(std::vector<boost::any>* record) const noexcept {
    reader::releaseInputRecord(record);
}

fmmfb2videoreader::fmmfb2videoreader(const std::u16string& fileName, const char* devicePluginPath,
                                     const char* converterPluginPath, std::size_t inputStreamLimit)
    : fmmfb2filereader(fileName, devicePluginPath, converterPluginPath, inputStreamLimit,
                       new VideoEventHandler()),
      useHWAccel(false),
      frameTime(std::numeric_limits<double>::quiet_NaN()) {}

// Members go in the order cachedFrame, hwAccelOption, then the base.
fmmfb2videoreader::~fmmfb2videoreader() = default;

void fmmfb2videoreader::open() {
    startKey = nullptr;
    lookAheadError = nullptr;
    lookAheadDeferred = false;
    fmmfb2filereader::open();
    position = 0;
    frameTime = std::numeric_limits<double>::quiet_NaN();
    cacheFrame();
}

void fmmfb2videoreader::openWith(const char* start, double value) {
    lookAheadError = nullptr;
    startOption = value;
    startKey = start;
    try {
        fmmfb2filereader::open();
    } catch (...) {
        startKey = nullptr;
        throw;
    }
    startKey = nullptr;
    position = 0;
    frameTime = std::numeric_limits<double>::quiet_NaN();
    cacheFrame();
    lookAheadDeferred = true;
}

void fmmfb2videoreader::openAt(std::uint64_t frame) {
    if (frame > (std::uint64_t{1} << 53)) {
        throw Exception("SeekOutOfRange", "The frame to seek to is beyond what a file can hold");
    }
    if (frame == 0) {
        open();
        return;
    }
    openWith(option::START_FRAME, static_cast<double>(frame));
    position = frame;
}

void fmmfb2videoreader::openAtTime(double seconds) {
    if (!std::isfinite(seconds)) throw Exception("SeekOutOfRange", "The time to seek to is not a number of seconds");
    openWith(option::START_TIME, seconds);
    takePositionOfTime();
}

void fmmfb2videoreader::close() {
    // The held frame and a look-ahead's error stay until the next open or
    // the destructor: a read waiting in another thread, which this close
    // ends, still touches them as it leaves. Reads are "NotOpen" meanwhile.
    fmmfb2filereader::close();
}

bool fmmfb2videoreader::isEndOfStream() {
    requireOpen();
    // Only the next frame tells whether there is one.
    if (!cachedFrame && !lookAheadError && std::exchange(lookAheadDeferred, false)) lookAhead();
    // A failed look-ahead is no end, nor is a device that failed or has not
    // delivered yet: only one that is done with nothing left.
    return !cachedFrame && !lookAheadError && isEoF();
}

void fmmfb2videoreader::resetStreamPosition() {
    startKey = nullptr;
    lookAheadError = nullptr;
    lookAheadDeferred = false;
    fmmfb2filereader::resetStreamPosition();
    position = 0;
    frameTime = std::numeric_limits<double>::quiet_NaN();
    cacheFrame();
}

void fmmfb2videoreader::getOpenOptions(std::map<std::string, void*>& options) {
    fmmfb2filereader::getOpenOptions(options);
    if (startKey != nullptr) options[startKey] = &startOption;
}

void fmmfb2videoreader::reopenAt(const char* start, double value) {
    lookAheadError = nullptr;
    lookAheadDeferred = false;
    startOption = value;
    startKey = start;
    try {
        // In place, as an audio seek: the channel stays open and only the
        // device goes to the new position.
        restartStream();
    } catch (...) {
        startKey = nullptr;
        throw;
    }
    startKey = nullptr;
    frameTime = std::numeric_limits<double>::quiet_NaN();
    cacheFrame();
    lookAheadDeferred = true;
}

void fmmfb2videoreader::seek(std::uint64_t frame) {
    // Throws "NotOpen" before the first open. Not isEoF(): asking the device,
    // which produces on the caller's thread, whether it is done decodes and
    // converts the frame after the last one read, which the seek then
    // throws away (a frame per seek of 720p H.264).
    requireOpen();
    // The option carries a double, exact for every whole number up to 2^53.
    if (frame > (std::uint64_t{1} << 53)) {
        throw Exception("SeekOutOfRange", "The frame to seek to is beyond what a file can hold");
    }
    if (frame == position) return;
    reopenAt(option::START_FRAME, static_cast<double>(frame));
    position = frame;
}

void fmmfb2videoreader::seekTime(double seconds) {
    requireOpen();
    if (!std::isfinite(seconds)) throw Exception("SeekOutOfRange", "The time to seek to is not a number of seconds");
    reopenAt(option::START_TIME, seconds);
    takePositionOfTime();
}

void fmmfb2videoreader::takePositionOfTime() {
    // The device says which frame it found; without one, the end, whose
    // index is the frame count: the device's estimate where it cannot count
    // the frames without decoding them (an MPEG program stream), which is
    // nearer than the position before the seek.
    if (cachedFrame) {
        const double index = optionalNumber(*cachedFrame, 6);
        if (!std::isnan(index)) position = static_cast<std::uint64_t>(index);
    } else if (properties.numFrames) {
        position = *properties.numFrames;
    }
}

std::uint64_t fmmfb2videoreader::tell() const { return position; }

double fmmfb2videoreader::getFrameTime() const { return frameTime; }

void fmmfb2videoreader::getInitOptions(std::map<std::string, void*>& options) {
    fmmfb2filereader::getInitOptions(options);
    hwAccelOption = useHWAccel;
    options[USE_HARDWARE_ACCELERATION] = &hwAccelOption;
}

void fmmfb2videoreader::setHWAccel(bool enable) { useHWAccel = enable; }

void fmmfb2videoreader::keepInitResults(const std::map<std::string, void*>& results) {
    properties = InitAnswers(results).video();
}

VideoProperties fmmfb2videoreader::getVideoProperties() const { return properties; }

void fmmfb2videoreader::cacheFrame(unsigned char* into, std::size_t intoBytes) {
    // On a failed wait the list releases what it got and the cache stays.
    reader::RecordList list;
    const std::size_t numRead = into != nullptr ? readDataFromInputStream(list.records(), 1, into, intoBytes)
                                                : readDataFromInputStream(list.records(), 1);
    if (numRead == 0 || list.records().empty()) {
        cachedFrame.reset();
        return;
    }
    // One frame was asked for: records beyond the first go with the list.
    cachedFrame.reset(static_cast<std::vector<boost::any>*>(list.take(0)));
}

bool fmmfb2videoreader::holdNextFrame() {
    requireOpen();
    // What ended the wait after the last frame delivered, once; the read
    // after it waits again.
    if (lookAheadError) std::rethrow_exception(std::exchange(lookAheadError, nullptr));
    if (!cachedFrame) {
        // No frame held: the end (answered at once), a look-ahead that a
        // seek put off, or one that failed, whose error this read reports
        // again or whose wait it repeats, rather than passing for the end
        // of the file.
        cacheFrame();
        if (!cachedFrame) return false;
    }
    return true;
}

std::size_t fmmfb2videoreader::heldFrameBytes() const {
    const VideoRecordView view = viewVideoRecord(*cachedFrame);
    std::size_t bytes = 0;
    if (!findVideoElementSize(view.type, bytes)) {
        throw Exception("InvalidDataType", "The device delivered a frame of an unknown element type");
    }
    for (std::size_t extent : view.extents) {
        if (!multiplySizes(bytes, extent, bytes)) {
            throw Exception("InvalidArgument", "The frame delivered is too large to be addressed");
        }
    }
    return view.data != nullptr ? bytes : 0;
}

void fmmfb2videoreader::moveOn(unsigned char* next, std::size_t nextBytes) {
    frameTime = optionalNumber(*cachedFrame, 5);

    releaseHeldFrame();
    ++position;
    // The frame a seek found goes out alone: 100 seeks of 720p H.264, each
    // followed by one read, decoded and converted two frames more each,
    // the device's pipeline deepening behind the target. A read that wants
    // the next slot filled wants the next frame anyway.
    if (next == nullptr && std::exchange(lookAheadDeferred, false)) return;
    lookAheadDeferred = false;
    lookAhead(next, nextBytes);
}

void fmmfb2videoreader::lookAhead(unsigned char* next, std::size_t nextBytes) {
    // The frame before is the host's now: every good frame comes back from
    // a read that returns it, and a failed wait for the next one (damage
    // after the last good frame, a time-out) is the next read's to report.
    try {
        cacheFrame(next, nextBytes);
    } catch (const Exception&) {
        lookAheadError = std::current_exception();
    }
}

void fmmfb2videoreader::releaseHeldFrame() noexcept {
    // A frame block filled again saves the device a fresh one, whose pages
    // fault in one by one as the next frame is written into them.
    auto* const owned = cachedFrame->empty() ? nullptr : boost::any_cast<unsigned char*>(&(*cachedFrame)[0]);
    if (owned == nullptr) {
        // The host's memory (readVideoFrames), or no frame data at all.
        cachedFrame.reset();
        return;
    }
    if (*owned == nullptr && spareBlock) {
        // Sized by the record's extents, which the block must fill.
        *owned = spareBlock.get();
        bool fits = false;
        try {
            fits = heldFrameBytes() == spareBytes;
        } catch (...) {
            // A record whose size cannot be told takes no block.
        }
        if (fits)
            spareBlock.release();
        else
            *owned = nullptr;
    }
    if (*owned == nullptr) {
        cachedFrame.reset();
        return;
    }
    recycleRecord(cachedFrame.release());
}

void fmmfb2videoreader::recycleVideo(unsigned char* block, std::size_t bytes) noexcept {
    if (block == nullptr) return;
    spareBlock.reset(block);
    spareBytes = bytes;
}

std::size_t fmmfb2videoreader::readVideo(unsigned char* frame, std::size_t /*count*/) {
    if (!holdNextFrame()) return 0;
    const std::size_t bytes = heldFrameBytes();
    if (bytes != 0) {
        if (frame == nullptr) throw Exception("InvalidArgument", "readVideo needs a buffer for the frame");
        std::memcpy(frame, viewVideoRecord(*cachedFrame).data, bytes);
    }
    moveOn();
    return 1;
}

std::size_t fmmfb2videoreader::readVideoFrames(unsigned char* frames, std::size_t count, std::size_t frameBytes) {
    if (count == 0) return 0;
    if (frames == nullptr) throw Exception("InvalidArgument", "readVideoFrames needs memory for the frames");
    if (count > SIZE_MAX / std::max<std::size_t>(frameBytes, 1)) {
        throw Exception("InvalidArgument", "The frames asked for are too large to be addressed");
    }
    std::size_t got = 0;
    try {
        readFramesInto(frames, count, frameBytes, got);
    } catch (...) {
        // A frame held in the host's memory may not outlive this call.
        ownCachedFrame();
        throw;
    }
    return got;
}

void fmmfb2videoreader::ownCachedFrame() noexcept {
    if (!cachedFrame || cachedFrame->empty()) return;
    const auto* borrowed = boost::any_cast<const unsigned char*>(&(*cachedFrame)[0]);
    if (borrowed == nullptr) return;
    std::size_t bytes = 0;
    try {
        bytes = heldFrameBytes();
        std::unique_ptr<unsigned char[]> own(new unsigned char[bytes]);
        std::memcpy(own.get(), *borrowed, bytes);
        (*cachedFrame)[0] = own.get();
        own.release();
    } catch (...) {
        // No copy: the frame is dropped rather than read from memory that is not ours.
        cachedFrame.reset();
    }
}

void fmmfb2videoreader::readFramesInto(unsigned char* frames, std::size_t count, std::size_t frameBytes,
                                       std::size_t& got) {
    while (got < count && holdNextFrame()) {
        const std::size_t bytes = heldFrameBytes();
        if (bytes != frameBytes) {
            throw Exception("InvalidArgument", "The device delivered a frame of another size than the frames asked for");
        }
        unsigned char* slot = frames + got * frameBytes;
        // The look-ahead wrote it in place, or it came in a block of its own.
        const unsigned char* data = viewVideoRecord(*cachedFrame).data;
        if (bytes != 0 && data != slot) std::memcpy(slot, data, bytes);
        ++got;
        // The look-ahead for the next slot offers the device that slot.
        if (got < count)
            moveOn(slot + frameBytes, frameBytes);
        else
            moveOn();
    }
}

std::size_t fmmfb2videoreader::takeVideo(unsigned char** frame, std::size_t* bytes) {
    if (frame == nullptr || bytes == nullptr) throw Exception("InvalidArgument", "takeVideo needs places for the frame and its size");
    *frame = nullptr;
    *bytes = 0;
    if (!holdNextFrame()) return 0;
    const std::size_t size = heldFrameBytes();
    std::unique_ptr<unsigned char[]> taken;
    if (size != 0) {
        // The record gives its block up: releasing the record frees the rest
        // only. A frame in the host's memory (none outlives readVideoFrames) is copied.
        if (unsigned char** block = boost::any_cast<unsigned char*>(&(*cachedFrame)[0])) {
            taken.reset(std::exchange(*block, nullptr));
        } else {
            taken.reset(new unsigned char[size]);
            std::memcpy(taken.get(), viewVideoRecord(*cachedFrame).data, size);
        }
    }
    moveOn();
    *frame = taken.release();
    *bytes = size;
    return 1;
}

}  // namespace multimedia
}  // namespace vennet
