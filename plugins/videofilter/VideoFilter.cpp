// The video filter plug-in: the writer's column-by-column planes (any element
// type, RawPlanarColumn or YUV422PlanarColumn) to the frame type and element
// type the device asked for. See README.md for the mapping of values.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ElementConversion.hpp"
#include "WorkerThreads.hpp"
#include "pellorplugin/sdk.hpp"
#include "vennet/DataTypes.hpp"
#include "vennet/OptionKeys.hpp"
#include "vmmcommon/Records.hpp"
#include "vmmvideo/PlaneTranspose.hpp"

namespace vmm {
namespace video {
namespace {

namespace option = vennet::multimedia::option;
using pellorplugin::OptionMap;
using pellorplugin::PluginError;
using pellorplugin::Record;
using Planes = std::vector<const unsigned char*>;

// FromFourCC accepts both plane layouts and lets each frame's fourcc decide; the other two make
// doProcess reject a frame whose fourcc disagrees.
enum class InputLayout { FromFourCC, Raw, Yuv422 };
// Row and Row8 store planes the same way and differ only in the element type that targetType picks
// when none is configured. PackedBgr8 interleaves three-band frames; a one-band frame comes out as
// a single uint8 plane stored by rows.
enum class OutputLayout { Column, Row, Row8, PackedBgr8 };

std::size_t multiply(std::size_t a, std::size_t b) { return vmmcommon::checkedProduct(a, b, "invalidInputs", "frame size"); }

// A missing key, a null pointer and an empty any all give nullopt, so the caller's value_or
// default applies. A value of another type than std::u16string throws instead of falling back to
// that default.
std::optional<std::u16string> textOption(const OptionMap& options, const std::string& key) {
    auto it = options.find(key);
    if (it == options.end() || it->second == nullptr) return std::nullopt;
    const auto* value = static_cast<const boost::any*>(it->second);
    if (value->empty()) return std::nullopt;
    if (const auto* text = boost::any_cast<std::u16string>(value)) return *text;
    throw PluginError("invalidInputs", "filter option \"" + key + "\" is not a text");
}

template <class T>
const T& entry(const Record& record, std::size_t index) {
    return vmmcommon::recordEntry<T>(record, index, "invalidInputs");
}

// Planes from this size on go to the pool, one band per thread.
constexpr std::size_t PARALLEL_PLANE_BYTES = std::size_t{256} << 10;

// What one conversion needs. The pointers are borrowed: the planes, the target and the pool must
// outlive the dispatch call, which returns only when all bands are done. targetPlaneBytes is the
// distance between the starts of two output planes.
struct Job {
    const Planes* planes;
    std::size_t height;
    std::size_t width;
    bool yuv;
    bool toRows;
    unsigned char* target;
    std::size_t targetPlaneBytes;
    WorkerPool* pool;  // for the bands of large frames; may be null
};

// Converts one frame for a fixed pair of element types. YUV goes through in one pass, because each
// output pixel needs all three input planes; other layouts are converted band by band, as many as
// the planes vector lists.
template <VideoDataType I, VideoDataType O>
void runJob(const Job& job) {
    const Planes& p = *job.planes;
    if (job.yuv) {
        convertYuv422<I, O>(p[0], p[1], p[2], job.target, job.height, job.width, job.toRows);
        return;
    }
    using T = typename Element<I>::type;
    // Columns to rows without a change of value is a plain transpose: the
    // width x height row-major plane that the columns form, turned.
    constexpr bool plainTranspose = I == O && std::is_integral_v<typename Element<I>::kind> && sizeof(T) <= 2;
    // Each band reads its own plane and writes its own stretch of the target, so bands may run on
    // different threads without a lock.
    auto band = [&](std::size_t b) {
        unsigned char* target = job.target + b * job.targetPlaneBytes;
        // Logical never takes this shortcut: its kind is LogicalTag, which is not integral, so
        // convertPlane still turns every non-zero byte into 1.
        if constexpr (plainTranspose) {
            if (job.toRows) {
                // The element at r + height * c moves to c + width * r. With height 2 and width 3,
                // row 1 of column 0 goes from index 1 to index 3.
                transposeToColumns(reinterpret_cast<const T*>(p[b]), static_cast<std::ptrdiff_t>(job.height), job.width,
                                   job.height, reinterpret_cast<T*>(target));
                return;
            }
        }
        convertPlane<I, O>(p[b], target, job.height, job.width, job.toRows);
    };
    // The size is tested here as well, because a pool made for an earlier large frame stays around
    // when small frames follow.
    if (job.pool != nullptr && p.size() > 1 && job.targetPlaneBytes >= PARALLEL_PLANE_BYTES)
        job.pool->run(p.size(), band);
    else
        for (std::size_t b = 0; b < p.size(); ++b) band(b);
}

// Second half of the step from runtime types to template arguments: the input type is already
// fixed, and the switch picks the output type. A new element type needs a case here and in
// dispatch.
template <VideoDataType I>
void dispatchOutput(VideoDataType out, const Job& job) {
    switch (out) {
        case VIDEO_DOUBLE: return runJob<I, VIDEO_DOUBLE>(job);
        case VIDEO_SINGLE: return runJob<I, VIDEO_SINGLE>(job);
        case VIDEO_INT8: return runJob<I, VIDEO_INT8>(job);
        case VIDEO_UINT8: return runJob<I, VIDEO_UINT8>(job);
        case VIDEO_INT16: return runJob<I, VIDEO_INT16>(job);
        case VIDEO_UINT16: return runJob<I, VIDEO_UINT16>(job);
        case VIDEO_INT32: return runJob<I, VIDEO_INT32>(job);
        case VIDEO_UINT32: return runJob<I, VIDEO_UINT32>(job);
        case VIDEO_LOGICAL: return runJob<I, VIDEO_LOGICAL>(job);
        default: throw PluginError("invalidInputs", "no output element type");
    }
}

void dispatch(VideoDataType in, VideoDataType out, const Job& job) {
    switch (in) {
        case VIDEO_DOUBLE: return dispatchOutput<VIDEO_DOUBLE>(out, job);
        case VIDEO_SINGLE: return dispatchOutput<VIDEO_SINGLE>(out, job);
        case VIDEO_INT8: return dispatchOutput<VIDEO_INT8>(out, job);
        case VIDEO_UINT8: return dispatchOutput<VIDEO_UINT8>(out, job);
        case VIDEO_INT16: return dispatchOutput<VIDEO_INT16>(out, job);
        case VIDEO_UINT16: return dispatchOutput<VIDEO_UINT16>(out, job);
        case VIDEO_INT32: return dispatchOutput<VIDEO_INT32>(out, job);
        case VIDEO_UINT32: return dispatchOutput<VIDEO_UINT32>(out, job);
        case VIDEO_LOGICAL: return dispatchOutput<VIDEO_LOGICAL>(out, job);
        default: throw PluginError("invalidInputs", "frame of element type " + std::to_string(int(in)) + " has no size");
    }
}

// Converts one frame per doProcess call into a buffer that travels in the returned record and
// comes back through doRelease, where it is kept for a later frame. Only the spare buffers are
// guarded by a lock; pool_ and scratch_ are used by doProcess without one, so two doProcess calls
// on one instance must not overlap.
class VideoFilter final : public pellorplugin::FilterBase {
public:
    VideoFilter() : FilterBase("vmm:videofilter", "unexpectedError") {}

protected:
    void doConfigure(const OptionMap& options) override {
        // Unknown keys are refused before any setting is changed, so a misspelt option is reported
        // rather than ignored.
        for (const auto& entry : options)
            if (entry.first != option::INPUT_FRAME_TYPE && entry.first != option::OUTPUT_FRAME_TYPE &&
                entry.first != option::OUTPUT_DATA_TYPE)
                throw PluginError("invalidInputs", "unknown filter option \"" + entry.first + "\"");
        const std::u16string input = textOption(options, option::INPUT_FRAME_TYPE).value_or(u"");
        if (input.empty()) input_ = InputLayout::FromFourCC;
        else if (input == u"RawPlanarColumn") input_ = InputLayout::Raw;
        else if (input == u"YUV422PlanarColumn") input_ = InputLayout::Yuv422;
        else throw PluginError("invalidInputs", "unknown input frame type");

        // The device's wish, passed through by the writer; none means our input-record layout.
        const std::u16string output = textOption(options, option::OUTPUT_FRAME_TYPE).value_or(u"PlanarColumn");
        if (output == u"PlanarColumn") output_ = OutputLayout::Column;
        else if (output == u"PlanarRow") output_ = OutputLayout::Row;
        else if (output == u"PlanarRow8") output_ = OutputLayout::Row8;
        else if (output == u"PackedRowBGR8") output_ = OutputLayout::PackedBgr8;
        else throw PluginError("invalidInputs", "unknown output frame type");

        // Without the option the name "invalid" is looked up, so findVideoDataTypeNamed has to
        // know that name. VIDEO_INVALID then means that targetType chooses for each frame.
        const std::u16string typeName = textOption(options, option::OUTPUT_DATA_TYPE).value_or(u"invalid");
        VideoDataType type = VIDEO_INVALID;
        if (!vennet::multimedia::findVideoDataTypeNamed(typeName, type))
            throw PluginError("invalidInputs", "unknown output data type");
        // VIDEO_INVALID may pass because targetType answers uint8 for packed output. The packed
        // path relies on one byte per element.
        if (output_ == OutputLayout::PackedBgr8 && type != VIDEO_INVALID && type != VIDEO_UINT8)
            throw PluginError("invalidInputs", "packed BGR pixels hold uint8 only");
        outputType_ = type;
    }

    void doOpen(const OptionMap&) override {}

    Record* doProcess(const Record& input, std::size_t) override {
        if (input.size() != 5) throw PluginError("invalidInputs", "a frame record has 5 entries");
        const Planes& planes = entry<Planes>(input, 0);
        // The input record holds width before height, while the record returned below holds height
        // before width.
        const std::size_t width = entry<std::size_t>(input, 1);
        const std::size_t height = entry<std::size_t>(input, 2);
        const VideoDataType type = entry<VideoDataType>(input, 3);
        const FourCCType fourcc = entry<FourCCType>(input, 4);

        std::size_t inSize = 0;
        if (!vennet::multimedia::findVideoElementSize(type, inSize) || inSize == 0)
            throw PluginError("invalidInputs", "frame of element type " + std::to_string(int(type)) + " has no size");
        if (fourcc != FOURCC_RAW_3_PLANES && fourcc != FOURCC_RAW_1_PLANE && fourcc != FOURCC_YUV422)
            throw PluginError("invalidInputs", "unknown plane layout " + std::to_string(int(fourcc)));
        const bool yuv = fourcc == FOURCC_YUV422;
        if ((input_ == InputLayout::Raw && yuv) || (input_ == InputLayout::Yuv422 && !yuv))
            throw PluginError("invalidInputs", "plane layout does not match the input frame type");
        const std::size_t bands = fourcc == FOURCC_RAW_1_PLANE ? 1 : 3;
        // A YUV frame one column wide has a chroma width of 1 / 2 = 0, so convertYuv422 never
        // reads the chroma planes and they may be null.
        const std::size_t needed = yuv && width < 2 ? 1 : bands;
        // Three entries are required even for one band, since null is how an unused plane is
        // passed.
        if (planes.size() < 3) throw PluginError("invalidInputs", "a frame record lists three planes");
        const std::size_t pixels = multiply(height, width);
        for (std::size_t p = 0; p < needed; ++p)
            if (planes[p] == nullptr && pixels != 0)
                throw PluginError("invalidInputs", "plane " + std::to_string(p + 1) + " is missing");

        const VideoDataType outType = targetType(type);
        std::size_t outSize = 0;
        vennet::multimedia::findVideoElementSize(outType, outSize);
        const std::size_t planeBytes = multiply(pixels, outSize);
        // The buffer is not cleared and may still hold an older frame, so the conversion has to
        // write every byte of it. Until the record is complete the unique_ptr owns it and frees it
        // if anything throws.
        std::unique_ptr<unsigned char[]> data = takeBuffer(multiply(planeBytes, bands));

        if (pixels != 0 && output_ == OutputLayout::PackedBgr8 && bands == 3) {
            // Two pool threads and the calling thread make three workers, one for each part in
            // packBgr. The other branch also asks for two when there are three bands, so it does
            // not matter which branch creates the pool. A 640 x 480 uint8 plane has 307200 bytes,
            // above the limit of 262144, and starts it.
            if (!pool_ && planeBytes >= PARALLEL_PLANE_BYTES) pool_ = std::make_unique<WorkerPool>(2);
            packBgr(planes, height, width, type, yuv, data.get());
        } else if (pixels != 0) {
            // runJob takes the number of bands from the size of this vector, so a one-band frame
            // must list one plane only.
            const Planes used(planes.begin(), planes.begin() + (yuv ? 3 : bands));
            if (!pool_ && planeBytes >= PARALLEL_PLANE_BYTES && bands > 1) pool_ = std::make_unique<WorkerPool>(bands - 1);
            const Job job{&used, height, width, yuv, output_ != OutputLayout::Column, data.get(), planeBytes, pool_.get()};
            dispatch(type, outType, job);
        }

        auto record = std::make_unique<Record>();
        record->reserve(5);
        // The data entry starts as null and receives the pointer last: if a later emplace_back
        // throws, the unique_ptr still owns the buffer. doRelease reads the entries back by
        // position and exact type, so both must change together.
        record->emplace_back(static_cast<unsigned char*>(nullptr));
        record->emplace_back(height);
        record->emplace_back(width);
        record->emplace_back(bands);
        record->emplace_back(outType);
        *boost::any_cast<unsigned char*>(&(*record)[0]) = data.release();
        return record.release();
    }

    // Takes back ownership of the record and its pixel buffer. If the entries that give the size
    // are missing or of another type, the buffer is freed instead of kept.
    void doRelease(Record* record) override {
        std::unique_ptr<Record> owned(record);
        if (owned->empty()) return;
        auto* data = boost::any_cast<unsigned char*>(&(*owned)[0]);
        if (data == nullptr || *data == nullptr) return;
        std::unique_ptr<unsigned char[]> buffer(std::exchange(*data, nullptr));  // freed unless kept
        if (owned->size() < 5) return;
        const std::size_t* height = boost::any_cast<std::size_t>(&(*owned)[1]);
        const std::size_t* width = boost::any_cast<std::size_t>(&(*owned)[2]);
        const std::size_t* bands = boost::any_cast<std::size_t>(&(*owned)[3]);
        const VideoDataType* type = boost::any_cast<VideoDataType>(&(*owned)[4]);
        std::size_t element = 0;
        if (height == nullptr || width == nullptr || bands == nullptr || type == nullptr ||
            !vennet::multimedia::findVideoElementSize(*type, element))
            return;
        // This product must equal the byte count doProcess passed to takeBuffer, or the spare
        // would be filed under a wrong size. A 480 x 640 frame of three uint8 bands gives 921600
        // both times.
        keepBuffer(std::move(buffer), *height * *width * *bands * element);
    }

private:
    /**
     * Three bands to rows of B, G, R pixels in one pass over the columns.
     * Other element types and YUV are first converted to uint8 columns.
     */
    void packBgr(const Planes& planes, std::size_t height, std::size_t width, VideoDataType type, bool yuv,
                 unsigned char* target) {
        // Raw uint8 planes are packed straight from the input; the pointers move to scratch_ only
        // when a conversion is needed.
        const unsigned char* columns[3] = {planes[0], planes[1], planes[2]};
        if (type != VIDEO_UINT8 || yuv) {
            // Plain multiplication is enough, as doProcess has already formed the same product
            // through multiply.
            const std::size_t pixels = height * width;
            // The vector keeps its capacity, so frames of equal size allocate once. Resizing may
            // move the storage, so pointers into it are taken afterwards.
            scratch_.resize(multiply(pixels, 3));
            const Planes used(planes.begin(), planes.begin() + 3);
            const Job job{&used, height, width, yuv, false, scratch_.data(), pixels, nullptr};
            dispatch(type, VIDEO_UINT8, job);
            for (std::size_t b = 0; b < 3; ++b) columns[b] = scratch_.data() + b * pixels;
        }
        // Large frames in three parts of whole tiles, one per pool thread.
        const std::size_t parts = pool_ && height * width * 3 >= 3 * PARALLEL_PLANE_BYTES ? 3 : 1;
        // Rounds a third of the height up to a multiple of 16, so that parts meet at tile borders.
        // For 1080 rows: 360 becomes 368, and the parts cover rows 0 to 368, 368 to 736 and 736 to
        // 1080, each end excluded.
        const std::size_t rowsPerPart = (height / parts + 15) / 16 * 16;
        auto part = [&](std::size_t p) {
            packColumnsToBgrRows(columns[0], columns[1], columns[2], height, width, target, p * rowsPerPart,
                                 p + 1 == parts ? height : (p + 1) * rowsPerPart);
        };
        if (parts > 1)
            pool_->run(parts, part);
        else
            part(0);
    }

    // Frames the device has released are refilled instead of freed: a fresh
    // buffer of megabytes costs a page fault per 4 KiB on every frame.
    static constexpr std::size_t SPARE_BUFFERS = 4;

    // Reuses a spare only when its size matches exactly. On a miss the allocation happens after
    // the lock is given up, so a release on another thread does not wait for it.
    std::unique_ptr<unsigned char[]> takeBuffer(std::size_t bytes) {
        {
            std::lock_guard<std::mutex> lock(spareMutex_);
            if (bytes == spareBytes_ && !spare_.empty()) {
                std::unique_ptr<unsigned char[]> buffer = std::move(spare_.back());
                spare_.pop_back();
                return buffer;
            }
        }
        // Plain new leaves the bytes uninitialised, whereas make_unique would zero a buffer that
        // is about to be overwritten.
        return std::unique_ptr<unsigned char[]>(new unsigned char[bytes]);
    }

    // Release may run on another thread than process: the spares are locked.
    void keepBuffer(std::unique_ptr<unsigned char[]> buffer, std::size_t bytes) {
        std::lock_guard<std::mutex> lock(spareMutex_);
        // All spares share one size, that of the last buffer released. When the frame size
        // changes, the old spares go and reuse begins again once a frame of the new size has come
        // back.
        if (bytes != spareBytes_) {
            spare_.clear();
            spareBytes_ = bytes;
        }
        // With the list full the buffer is not moved, and the parameter frees it on return.
        if (spare_.size() < SPARE_BUFFERS) spare_.push_back(std::move(buffer));
    }

    // A configured type wins over the layout's default. Row keeps one-byte inputs at eight bits
    // and widens or narrows the rest to uint16, so a double frame arrives as uint16 and an int8
    // frame as uint8.
    VideoDataType targetType(VideoDataType input) const {
        if (outputType_ != VIDEO_INVALID) return outputType_;
        switch (output_) {
            case OutputLayout::Column: return input;
            case OutputLayout::Row8:
            case OutputLayout::PackedBgr8: return VIDEO_UINT8;
            case OutputLayout::Row:
                return input == VIDEO_UINT8 || input == VIDEO_INT8 || input == VIDEO_LOGICAL ? VIDEO_UINT8 : VIDEO_UINT16;
        }
        return input;
    }

    InputLayout input_ = InputLayout::FromFourCC;
    OutputLayout output_ = OutputLayout::Column;
    VideoDataType outputType_ = VIDEO_INVALID;
    // Created by the first frame large enough to use it, then kept, so streams of small frames
    // never start a thread.
    std::unique_ptr<WorkerPool> pool_;
    std::vector<unsigned char> scratch_;  // uint8 columns on the way to packed pixels
    std::mutex spareMutex_;
    // Size in bytes of every buffer in spare_; both are read and written under spareMutex_.
    std::size_t spareBytes_ = 0;
    std::vector<std::unique_ptr<unsigned char[]>> spare_;
};

}  // namespace
}  // namespace video
}  // namespace vmm

// VideoFilter sits in an unnamed namespace, so this registration has to stay in the same source
// file as the class.
PELLORPLUGIN_DEFINE(pellorplugin::PluginKind::Filter, "vmm_videofilter", vmm::video::VideoFilter)
