// The video converter plug-in: one record is one frame. It frees the input
// records that the video device makes and deep-copies the writer's borrowed
// frame records for a stream that has no filter.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pellorplugin/sdk.hpp"
#include "vennet/DataTypes.hpp"
#include "vmmcommon/Records.hpp"

namespace vmm {
namespace video {
namespace {

using pellorplugin::PluginError;
using pellorplugin::Record;
using Planes = std::vector<const unsigned char*>;

std::size_t multiply(std::size_t a, std::size_t b) { return vmmcommon::checkedProduct(a, b, "invalidInputs", "frame size"); }

template <class T>
const T& entry(const Record& record, std::size_t index) {
    return vmmcommon::recordEntry<T>(record, index, "invalidInputs");
}

/** Frees every plane of an owned frame record; planes are distinct new[] arrays. */
void deletePlanes(const Planes& planes) {
    for (const unsigned char* plane : planes) delete[] plane;
}

class VideoConverter final : public pellorplugin::ConverterBase {
public:
    VideoConverter() : ConverterBase("vmm:videoconverter", "unexpectedError") {}

    std::size_t units(const Record&) const noexcept override { return 1; }

protected:
    void doRelease(Record* record) override {
        std::unique_ptr<Record> owned(record);
        if (owned->empty()) return;
        if (auto* data = boost::any_cast<unsigned char*>(&(*owned)[0])) {
            delete[] *data;
        } else if (auto* planes = boost::any_cast<Planes>(&(*owned)[0])) {
            deletePlanes(*planes);
        }
    }

    Record* doSplit(Record&, std::size_t) override { return nullptr; }  // a frame is never cut

    Record* doCopy(const Record& borrowed) override {
        if (borrowed.size() != 5) throw PluginError("invalidInputs", "a video record has 5 entries");
        if (boost::any_cast<unsigned char*>(&borrowed[0]) != nullptr) return copyInputRecord(borrowed);
        return copyFrameRecord(borrowed);
    }

private:
    static std::size_t elementSize(VideoDataType type) {
        std::size_t size = 0;
        if (!vennet::multimedia::findVideoElementSize(type, size) || size == 0)
            throw PluginError("invalidInputs", "no element size for video data type " + std::to_string(int(type)));
        return size;
    }

    // The writer's layout: planes borrowed from the caller, sized by the FourCC.
    static Record* copyFrameRecord(const Record& borrowed) {
        const Planes& planes = entry<Planes>(borrowed, 0);
        const std::size_t width = entry<std::size_t>(borrowed, 1);
        const std::size_t height = entry<std::size_t>(borrowed, 2);
        const VideoDataType type = entry<VideoDataType>(borrowed, 3);
        const FourCCType fourcc = entry<FourCCType>(borrowed, 4);
        const std::size_t column = multiply(elementSize(type), height);
        std::size_t sizes[3] = {0, 0, 0};
        switch (fourcc) {
            case FOURCC_RAW_3_PLANES:
                sizes[0] = sizes[1] = sizes[2] = multiply(column, width);
                break;
            case FOURCC_RAW_1_PLANE:
                sizes[0] = multiply(column, width);
                break;
            case FOURCC_YUV422:
                sizes[0] = multiply(column, width);
                sizes[1] = sizes[2] = multiply(column, width / 2);
                break;
            default:
                throw PluginError("invalidInputs", "unknown plane layout " + std::to_string(int(fourcc)));
        }
        if (planes.size() < 3) throw PluginError("invalidInputs", "a frame record lists three planes");

        std::vector<std::unique_ptr<unsigned char[]>> copies(3);
        for (std::size_t p = 0; p < 3; ++p) {
            if (sizes[p] == 0) continue;
            if (planes[p] == nullptr) throw PluginError("invalidInputs", "plane " + std::to_string(p + 1) + " is missing");
            copies[p].reset(new unsigned char[sizes[p]]);
            std::memcpy(copies[p].get(), planes[p], sizes[p]);
        }
        auto record = std::make_unique<Record>(borrowed);
        // Allocate the plane list first, then hand the planes over without a
        // step that could throw between release and ownership.
        (*record)[0] = Planes(3, nullptr);
        Planes& owned = *boost::any_cast<Planes>(&(*record)[0]);
        for (std::size_t p = 0; p < 3; ++p) owned[p] = copies[p].release();
        return record.release();
    }

    // The device's layout, should a host hand one back for writing.
    static Record* copyInputRecord(const Record& borrowed) {
        const unsigned char* data = entry<unsigned char*>(borrowed, 0);
        const std::size_t bytes = multiply(
            multiply(multiply(entry<std::size_t>(borrowed, 1), entry<std::size_t>(borrowed, 2)), entry<std::size_t>(borrowed, 3)),
            elementSize(entry<VideoDataType>(borrowed, 4)));
        if (bytes != 0 && data == nullptr) throw PluginError("invalidInputs", "frame without data");
        std::unique_ptr<unsigned char[]> copy(new unsigned char[bytes]);
        if (bytes != 0) std::memcpy(copy.get(), data, bytes);
        auto record = std::make_unique<Record>(borrowed);
        *boost::any_cast<unsigned char*>(&(*record)[0]) = copy.release();
        return record.release();
    }
};

}  // namespace
}  // namespace video
}  // namespace vmm

PELLORPLUGIN_DEFINE(pellorplugin::PluginKind::Converter, "vmm_videoconverter", vmm::video::VideoConverter)
