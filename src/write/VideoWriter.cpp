/*
 * Writes video frames through the plugin channel held by the base class, translating the caller's
 * file type, compression method, data type and FourCC into the options that device and filter
 * receive. open() runs init, filter and open in that order, since the filter is told the frame
 * type the device reported at init. After that, writeVideo() sends one frame per call as a record
 * of planes, width, height, data type and FourCC, adding a row first when an MPEG-4 frame has an
 * odd height. The record is built from the current fields, so they must describe the planes passed
 * in.
 */
#include <cstring>
#include <memory>
#include <vector>

#include <boost/any.hpp>

#include "core/OptionMaps.hpp"
#include "vennet/DataTypes.hpp"
#include "vennet/Exceptions.hpp"
#include "vennet/OptionKeys.hpp"
#include "vennet/Writers.hpp"
#include "write/WriterErrors.hpp"

namespace vennet {
namespace multimedia {

// writeVideo() hands over a frame as one unit, so this limit is in frames, while the audio
// writer's limit is in samples.
const std::size_t tmmfb2videowriter::OUTPUT_STREAM_LIMIT = 10;
const char* const tmmfb2videowriter::FILENAME = option::OUTPUT_FILE_NAME;
const char* const tmmfb2videowriter::FILE_FORMAT = option::FILE_FORMAT;
// Read from the init results; the device's answer is then forwarded to the filter under
// OUTPUT_FRAME_TYPE.
const char* const tmmfb2videowriter::EXPECTED_FRAME_TYPE = option::EXPECTED_FRAME_TYPE;
const char* const tmmfb2videowriter::INPUT_FRAME_TYPE = option::INPUT_FRAME_TYPE;
const char* const tmmfb2videowriter::OUTPUT_FRAME_TYPE = option::OUTPUT_FRAME_TYPE;
const char* const tmmfb2videowriter::OUTPUT_DATA_TYPE = option::OUTPUT_DATA_TYPE;
const char* const tmmfb2videowriter::FRAME_RATE = option::FRAME_RATE;
const char* const tmmfb2videowriter::VIDEO_QUALITY = option::QUALITY;
const char* const tmmfb2videowriter::COMPRESSION_RATIO = option::COMPRESSION_RATIO;
const char* const tmmfb2videowriter::IS_LOSSY = option::LOSSY;
// Declared with the others; no operation sends it.
const char* const tmmfb2videowriter::BIT_DEPTH = "BitDepth";

// The base class takes ownership of the event handler and starts with the open flag false.
// compressionMethod is not listed and starts empty, so the tests for Motion JPEG and lossy output
// fail until a method is set.
tmmfb2videowriter::tmmfb2videowriter(const std::u16string& fileName, const char* devicePluginPath,
                                     const char* converterPluginPath, const char* filterPluginPath)
    : tmmfb2filewriter(fileName, devicePluginPath, converterPluginPath, filterPluginPath,
                       OUTPUT_STREAM_LIMIT, new VideoEventHandler()),
      frameRate(0.0),
      width(0),
      height(0),
      videoDataType(VIDEO_INVALID),
      fourCC(FOURCC_NONE),
      fileType(static_cast<MMFileType>(0)),
      videoQuality(0),
      compressionFactor(0) {}

tmmfb2videowriter::~tmmfb2videowriter() = default;

// Both the file type and the exact, case-sensitive method name must match; any other pairing
// yields an empty string, which open() still sends under FILE_FORMAT.
std::u16string tmmfb2videowriter::computeOutputFileFormat() {
    if (fileType == MMFILE_MJPEG_CAPABLE && compressionMethod == "MJPEG Compressor") {
        return u"MotionJpeg";
    }
    return std::u16string();
}

// The file type alone is not enough: a lossy-capable file with another method is reported as not
// lossy.
bool tmmfb2videowriter::isLossy() {
    return fileType == MMFILE_LOSSY_CAPABLE && compressionMethod == "Lossy";
}

// Describes how the caller's planes are laid out. Both raw layouts share one name, so the filter
// cannot tell one plane from three by this option.
std::u16string tmmfb2videowriter::computeInputFrameTypeForFilter() {
    switch (static_cast<std::int32_t>(fourCC)) {
        case FOURCC_RAW_3_PLANES:
        case FOURCC_RAW_1_PLANE:
            return u"RawPlanarColumn";
        case FOURCC_YUV422:
            return u"YUV422PlanarColumn";
        default:
            return std::u16string();
    }
}

std::u16string tmmfb2videowriter::computeOutputDataTypeForFilter() {
    // For other file types the target stays VIDEO_INVALID, and the name looked up for that value
    // is what the filter gets.
    VideoDataType target = VIDEO_INVALID;
    if (fileType == MMFILE_LOSSY_CAPABLE) {
        // JPEG 2000 stores integers: map every type onto the nearest one it holds.
        switch (videoDataType) {
            // Floating-point and 32-bit input ends up in 16 bits. Integer types keep their
            // signedness: VIDEO_INT32 becomes VIDEO_INT16, while VIDEO_UINT32 becomes
            // VIDEO_UINT16.
            case VIDEO_DOUBLE:
            case VIDEO_SINGLE:
            case VIDEO_INT16:
            case VIDEO_INT32:
                target = VIDEO_INT16;
                break;
            case VIDEO_INT8:
                target = VIDEO_INT8;
                break;
            case VIDEO_UINT8:
            case VIDEO_LOGICAL:
                target = VIDEO_UINT8;
                break;
            case VIDEO_UINT16:
            case VIDEO_UINT32:
                target = VIDEO_UINT16;
                break;
            default:
                target = VIDEO_INVALID;
                break;
        }
    }
    std::u16string name;
    // The return value is ignored, so a type without a name raises no error here.
    findVideoDataTypeName(target, name);
    return name;
}

void tmmfb2videowriter::open() {
    if (getIsOpen()) return;

    SentOptions initOptions;
    // For a named pipe this is the path of a private temporary file, which closeChannel() later
    // copies into the pipe.
    initOptions.set(FILENAME, prepareOutput());
    initOptions.set(FILE_FORMAT, computeOutputFileFormat());

    // Declared before the filter options that borrow from it and alive until open() returns, so
    // the borrowed pointer is valid throughout addFilter().
    InitResults initResults;
    initChannel(initOptions.map(), initResults.map());

    SentOptions filterOptions;
    filterOptions.set(INPUT_FRAME_TYPE, computeInputFrameTypeForFilter());
    // The device's frame type goes to the filter as the very value it sent
    // (still owned by initResults); null when it named none.
    filterOptions.setBorrowed(OUTPUT_FRAME_TYPE, initResults.map()[EXPECTED_FRAME_TYPE]);
    filterOptions.set(OUTPUT_DATA_TYPE, computeOutputDataTypeForFilter());
    addFilter(filterOptions.map());

    SentOptions openOptions;
    openOptions.set(FRAME_RATE, frameRate);
    // Quality and compression are stored as integers but sent as double, and the lossy flag is
    // sent as bool; boost::any hands a value back only under its exact type.
    openOptions.set(VIDEO_QUALITY, static_cast<double>(videoQuality));
    openOptions.set(COMPRESSION_RATIO, static_cast<double>(compressionFactor));
    openOptions.set(IS_LOSSY, isLossy());

    openChannel(openOptions.map());
    // Set only after every step has succeeded; openChannel() would return without opening anything
    // if the flag were already true.
    setIsOpen(true);
}

// closeChannel() checks the flag before it drains and closes, so the flag is cleared afterwards.
// On a closed writer the call has no effect.
void tmmfb2videowriter::close() {
    closeChannel();
    setIsOpen(false);
}

// Copies the planes into new buffers with one extra zero row and returns the new height. Planes
// are stored column by column, so the extra element goes at the end of each column and shifts the
// columns after it. The height is not tested for being odd; the caller does that. On return the
// caller owns the buffers and must free them with delete[].
std::size_t tmmfb2videowriter::padToEvenHeightForMpeg4(const unsigned char* const plane1,
                                                       const unsigned char* const plane2,
                                                       const unsigned char* const plane3,
                                                       unsigned char*& padded1,
                                                       unsigned char*& padded2,
                                                       unsigned char*& padded3) {
    std::size_t elementSize = 0;
    if (!findVideoElementSize(videoDataType, elementSize) || elementSize == 0) {
        throw Exception("InvalidDataType", "The video data type has no element size to pad with");
    }
    const auto layout = static_cast<std::int32_t>(fourCC);
    // This is a test by numeric range, so an enumerator added between these two values would be
    // accepted as well.
    if (layout < FOURCC_RAW_3_PLANES || layout > FOURCC_YUV422) {
        throw Exception("InvalidFourCC", "Frames of this FourCC cannot be padded");
    }
    const std::size_t columns = width;
    const std::size_t rows = height;
    // Without this check, adding one row would wrap the height round to 0.
    if (rows == static_cast<std::size_t>(-1)) writer::throwInvalidArgument("The frame height is too large");
    const std::size_t paddedRows = rows + 1;
    const std::size_t sourceColumnBytes = writer::checkedProduct(elementSize, rows);
    const std::size_t paddedColumnBytes = writer::checkedProduct(elementSize, paddedRows);
    // With width 4, height 5 and one-byte elements, a column grows from 5 to 6 bytes and the first
    // plane takes 24 bytes.
    const std::size_t firstPlaneBytes = writer::checkedProduct(paddedColumnBytes, columns);

    // Held here until the end, so that a failed allocation frees what was made.
    std::unique_ptr<unsigned char[]> first(new unsigned char[firstPlaneBytes]());
    std::unique_ptr<unsigned char[]> second;
    std::unique_ptr<unsigned char[]> third;
    std::size_t chromaColumns = 0;
    if (layout == FOURCC_RAW_3_PLANES) {
        chromaColumns = columns;
        second.reset(new unsigned char[firstPlaneBytes]());
        third.reset(new unsigned char[firstPlaneBytes]());
    } else if (layout == FOURCC_YUV422) {
        // The second and third planes have half the columns at full height. In the example above
        // that is 2 columns of 6 bytes, 12 bytes per plane.
        chromaColumns = columns / 2;
        second.reset(new unsigned char[firstPlaneBytes / 2]());
        third.reset(new unsigned char[firstPlaneBytes / 2]());
    }

    for (std::size_t c = 0; c < columns; ++c) {
        std::memcpy(first.get() + c * paddedColumnBytes, plane1 + c * sourceColumnBytes,
                    sourceColumnBytes);
    }
    // For a single-plane layout chromaColumns is still 0, so the second and third planes are not
    // read and their results stay null.
    for (std::size_t c = 0; c < chromaColumns; ++c) {
        std::memcpy(second.get() + c * paddedColumnBytes, plane2 + c * sourceColumnBytes,
                    sourceColumnBytes);
        std::memcpy(third.get() + c * paddedColumnBytes, plane3 + c * sourceColumnBytes,
                    sourceColumnBytes);
    }

    // Ownership passes out only here, after the last step that can throw, so a failure leaves the
    // caller's pointers unchanged.
    padded1 = first.release();
    padded2 = second.release();
    padded3 = third.release();
    return paddedRows;
}

void tmmfb2videowriter::writeVideo(const unsigned char* const plane1, const unsigned char* const plane2,
                                   const unsigned char* const plane3) {
    if (!getIsOpen()) writer::throwNotOpen();
    const auto layout = static_cast<std::int32_t>(fourCC);
    // Null planes are refused for the known layouts only. For a single plane, the second and third
    // pointers go into the record as given, null or not.
    if (layout >= FOURCC_RAW_3_PLANES && layout <= FOURCC_YUV422 && plane1 == nullptr) {
        writer::throwInvalidArgument("The first plane must not be null");
    }
    if ((layout == FOURCC_RAW_3_PLANES || layout == FOURCC_YUV422) &&
        (plane2 == nullptr || plane3 == nullptr)) {
        writer::throwInvalidArgument("The second and third planes must not be null for this FourCC");
    }

    std::size_t frameHeight = height;
    std::vector<const unsigned char*> planes{plane1, plane2, plane3};
    std::unique_ptr<unsigned char[]> padded1;
    std::unique_ptr<unsigned char[]> padded2;
    std::unique_ptr<unsigned char[]> padded3;
    // MPEG-4 encoders take only even heights.
    if (fileType == MMFILE_MPEG4 && frameHeight % 2 == 1) {
        unsigned char* raw1 = nullptr;
        unsigned char* raw2 = nullptr;
        unsigned char* raw3 = nullptr;
        frameHeight = padToEvenHeightForMpeg4(plane1, plane2, plane3, raw1, raw2, raw3);
        // Takes ownership straight away, so the copies are freed even if the write below throws.
        padded1.reset(raw1);
        padded2.reset(raw2);
        padded3.reset(raw3);
        planes = {padded1.get(), padded2.get(), padded3.get()};
    }

    // The reader gets the values by position, so this order is part of the contract. The height is
    // the padded one, matching the planes.
    std::vector<boost::any> record{planes, width, frameHeight, videoDataType, fourCC};
    std::vector<void*> data{&record};
    // A frame size of 1 makes the entry count as one unit. The record and any padded planes are
    // locals that have to outlive this call.
    writeDataToOutputStream(data, 1);
}

// Setters store without checking. Rate, quality and compression are read by open(), so later
// changes wait for the next one; width and height are not sent at open but travel with each frame.
double tmmfb2videowriter::getFrameRate() { return frameRate; }
void tmmfb2videowriter::setFrameRate(const double& rate) { frameRate = rate; }
std::size_t tmmfb2videowriter::getWidth() { return width; }
void tmmfb2videowriter::setWidth(const std::size_t& value) { width = value; }
std::size_t tmmfb2videowriter::getHeight() { return height; }
void tmmfb2videowriter::setHeight(const std::size_t& value) { height = value; }
VideoDataType tmmfb2videowriter::getVideoDataType() { return videoDataType; }
void tmmfb2videowriter::setVideoDataType(const VideoDataType& type) { videoDataType = type; }
// Read both by open(), to tell the filter the layout, and by each writeVideo() call, so it should
// not change while the writer is open. The same holds for the data type.
FourCCType tmmfb2videowriter::getFourCC() { return fourCC; }
void tmmfb2videowriter::setFourCC(const FourCCType& value) { fourCC = value; }
MMFileType tmmfb2videowriter::getFileType() { return fileType; }
void tmmfb2videowriter::setFileType(const MMFileType& type) { fileType = type; }
std::size_t tmmfb2videowriter::getVideoQuality() { return videoQuality; }
void tmmfb2videowriter::setVideoQuality(const std::size_t& quality) { videoQuality = quality; }
std::size_t tmmfb2videowriter::getCompressionFactor() { return compressionFactor; }
void tmmfb2videowriter::setCompressionFactor(const std::size_t& factor) { compressionFactor = factor; }
std::string tmmfb2videowriter::getCompressionMethod() { return compressionMethod; }
void tmmfb2videowriter::setCompressionMethod(const std::string& method) { compressionMethod = method; }

// Counts the planes a frame is passed in: three for YUV 4:2:2 although two are half width, and 0
// for a FourCC that is not one of the known layouts.
std::size_t tmmfb2videowriter::getNumBands() {
    switch (static_cast<std::int32_t>(fourCC)) {
        case FOURCC_RAW_3_PLANES:
        case FOURCC_YUV422:
            return 3;
        case FOURCC_RAW_1_PLANE:
            return 1;
        default:
            return 0;
    }
}

}  // namespace multimedia
}  // namespace vennet
