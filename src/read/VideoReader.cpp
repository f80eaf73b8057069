#include <cstring>

#include <boost/any.hpp>

#include "read/ReaderSupport.hpp"
#include "vennet/DataTypes.hpp"
#include "vennet/Exceptions.hpp"
#include "vennet/Readers.hpp"

namespace vennet {
namespace multimedia {

const char* const fmmfb2videoreader::USE_HARDWARE_ACCELERATION = "UseHardwareAcceleration";

namespace {

// A video input record as far as its entries could be read; entries that
// are missing or of another type keep these starting values.
struct VideoRecordView {
    unsigned char* data = nullptr;
    std::size_t extents[3] = {0, 0, 0};
    VideoDataType type = VIDEO_INVALID;
};

VideoRecordView viewVideoRecord(const std::vector<boost::any>& entries) {
    VideoRecordView view;
    try {
        view.data = boost::any_cast<unsigned char*>(entries.at(0));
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
      useHWAccel(false) {}

// Members go in the order cachedFrame, hwAccelOption, then the base.
fmmfb2videoreader::~fmmfb2videoreader() = default;

void fmmfb2videoreader::open() {
    fmmfb2filereader::open();
    cacheFrame();
}

void fmmfb2videoreader::close() {
    fmmfb2filereader::close();
    cachedFrame.reset();
}

bool fmmfb2videoreader::isEndOfStream() {
    requireOpen();
    return !cachedFrame;
}

void fmmfb2videoreader::resetStreamPosition() {
    fmmfb2filereader::resetStreamPosition();
    cacheFrame();
}

void fmmfb2videoreader::getInitOptions(std::map<std::string, void*>& options) {
    fmmfb2filereader::getInitOptions(options);
    hwAccelOption = useHWAccel;
    options[USE_HARDWARE_ACCELERATION] = &hwAccelOption;
}

void fmmfb2videoreader::setHWAccel(bool enable) { useHWAccel = enable; }

void fmmfb2videoreader::cacheFrame() {
    // On a failed wait the list releases what it got and the cache stays.
    reader::RecordList list;
    const std::size_t numRead = readDataFromInputStream(list.records(), 1);
    if (numRead == 0 || list.records().empty()) {
        cachedFrame.reset();
        return;
    }
    // One frame was asked for: records beyond the first go with the list.
    cachedFrame.reset(static_cast<std::vector<boost::any>*>(list.take(0)));
}

std::size_t fmmfb2videoreader::readVideo(unsigned char* frame, std::size_t /*count*/) {
    requireOpen();
    if (!cachedFrame) return 0;

    const VideoRecordView view = viewVideoRecord(*cachedFrame);
    std::size_t bytes = 0;
    if (!findVideoElementSize(view.type, bytes)) {
        throw Exception("InvalidDataType", "The device delivered a frame of an unknown element type");
    }
    for (std::size_t extent : view.extents) {
        if (!reader::multiplyChecked(bytes, extent, bytes)) {
            throw Exception("InvalidArgument", "The frame delivered is too large to be addressed");
        }
    }
    if (view.data != nullptr && bytes != 0) {
        if (frame == nullptr) throw Exception("InvalidArgument", "readVideo needs a buffer for the frame");
        std::memcpy(frame, view.data, bytes);
    }

    // Releases the frame just delivered and waits for the next one.
    cacheFrame();
    return 1;
}

}  // namespace multimedia
}  // namespace vennet
