// Video: the media query, the reader (each frame a Fortran-ordered (height,
// width, bands) array over the buffer the library filled, no copy after
// that) and the writer (the planes of such an array, as they lie).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <pybind11/stl.h>

#include <vennet/multimedia.hpp>

#include "Bindings.hpp"

namespace mm = vennet::multimedia;

namespace vmmpy {

namespace {

std::optional<py::dtype> dtypeOfElement(VideoDataType type) {
    switch (type) {
        case VIDEO_DOUBLE: return py::dtype::of<double>();
        case VIDEO_SINGLE: return py::dtype::of<float>();
        case VIDEO_INT8: return py::dtype::of<std::int8_t>();
        case VIDEO_UINT8: return py::dtype::of<std::uint8_t>();
        case VIDEO_INT16: return py::dtype::of<std::int16_t>();
        case VIDEO_UINT16: return py::dtype::of<std::uint16_t>();
        case VIDEO_INT32: return py::dtype::of<std::int32_t>();
        case VIDEO_UINT32: return py::dtype::of<std::uint32_t>();
        case VIDEO_LOGICAL: return py::dtype::of<bool>();
        default: return std::nullopt;
    }
}

std::optional<VideoDataType> elementOfDtype(const py::dtype& dtype) {
    if (!dtype.attr("isnative").cast<bool>()) return std::nullopt;
    const auto size = dtype.itemsize();
    switch (dtype.kind()) {
        case 'f': return size == 8 ? std::optional(VIDEO_DOUBLE) : size == 4 ? std::optional(VIDEO_SINGLE) : std::nullopt;
        case 'i':
            if (size == 1) return VIDEO_INT8;
            if (size == 2) return VIDEO_INT16;
            if (size == 4) return VIDEO_INT32;
            return std::nullopt;
        case 'u':
            if (size == 1) return VIDEO_UINT8;
            if (size == 2) return VIDEO_UINT16;
            if (size == 4) return VIDEO_UINT32;
            return std::nullopt;
        case 'b': return VIDEO_LOGICAL;
        default: return std::nullopt;
    }
}

template <typename T>
py::object optional(const std::optional<T>& value) {
    return value ? py::cast(*value) : py::none();
}

py::dict videoDict(const mm::VideoProperties& p) {
    py::dict d;
    d["width"] = optional(p.width);
    d["height"] = optional(p.height);
    d["rotation"] = optional(p.rotation);
    d["fps"] = optional(p.frameRate);
    d["frames"] = optional(p.numFrames);
    d["frames_exact"] = optional(p.numFramesExact);
    d["bands"] = optional(p.bands);
    std::optional<py::dtype> dtype;
    if (p.dataType) dtype = dtypeOfElement(*p.dataType);
    d["dtype"] = dtype ? py::object(*dtype) : py::none();
    d["duration"] = optional(p.duration);
    d["format"] = optional(p.format);
    d["codec"] = optional(p.codec);
    return d;
}

/**
 * Frame blocks whose arrays have died, waiting to go back to the reader that
 * made them, which has its device fill them again: a fresh block's pages
 * fault in one by one as the next frame is written. Each array holds the
 * pool, so a block outliving its reader (or this pool's close) is freed.
 */
class FramePool {
public:
    explicit FramePool(std::size_t bytes) : bytes_(bytes) {}
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;
    ~FramePool() { close(); }

    std::size_t bytes() const { return bytes_; }

    /** Keeps `block` (frameBytes long, new[]) for the next read, or frees it. */
    void give(unsigned char* block) noexcept {
        {
            std::lock_guard<std::mutex> held(mutex_);
            if (!closed_ && count_ < MAX_BLOCKS) {
                blocks_[count_++] = block;
                return;
            }
        }
        delete[] block;
    }

    /** A block for the reader to fill, or null; the caller owns it. */
    unsigned char* take() noexcept {
        std::lock_guard<std::mutex> held(mutex_);
        return count_ > 0 ? blocks_[--count_] : nullptr;
    }

    /** Frees what is kept; blocks given from now on are freed at once. */
    void close() noexcept {
        std::lock_guard<std::mutex> held(mutex_);
        closed_ = true;
        while (count_ > 0) delete[] blocks_[--count_];
    }

private:
    // One frame array dies per frame read by a loop; a second covers a host that holds one frame back.
    static constexpr std::size_t MAX_BLOCKS = 2;
    const std::size_t bytes_;
    std::mutex mutex_;
    unsigned char* blocks_[MAX_BLOCKS] = {};
    std::size_t count_ = 0;
    bool closed_ = false;
};

/** A frame array's owner: its block goes back to the pool when the array dies. */
struct PooledFrame {
    unsigned char* block;
    std::shared_ptr<FramePool> pool;
};

py::array adoptPooledFrame(const py::dtype& type, std::vector<py::ssize_t> shape, std::vector<py::ssize_t> strides,
                           unsigned char* block, const std::shared_ptr<FramePool>& pool) {
    std::unique_ptr<unsigned char[]> owned(block);
    auto frame = std::make_unique<PooledFrame>(PooledFrame{block, pool});
    py::capsule owner(frame.get(), [](void* p) {
        std::unique_ptr<PooledFrame> done(static_cast<PooledFrame*>(p));
        done->pool->give(done->block);
    });
    frame.release();
    owned.release();
    return py::array(type, std::move(shape), std::move(strides), block, owner);
}

class VideoReaderCore {
public:
    VideoReaderCore(const py::object& path, const std::string& device, const std::string& converter,
                    std::size_t streamLimit) {
        const std::u16string name = fileName(path);
        py::gil_scoped_release unlocked;
        // The reader's own open tells the media information: asking for it
        // first opened the file once more (and counted its packets again).
        reader = std::make_unique<mm::fmmfb2videoreader>(name, device.c_str(), converter.c_str(), streamLimit);
        reader->open();
        properties = reader->getVideoProperties();
        if (!properties.width || !properties.height || *properties.width == 0 || *properties.height == 0)
            throw mm::Exception("InvalidArgument", "The file has no video the device can read");
        width = *properties.width;
        height = *properties.height;
        bands = properties.bands.value_or(3);
        type = properties.dataType.value_or(VIDEO_UINT8);
        if (!mm::findVideoElementSize(type, elementSize) || elementSize == 0)
            throw mm::Exception("InvalidDataType", "The video device delivers elements of an unknown type");
        if (!(width <= SIZE_MAX / height / bands / elementSize))
            throw mm::Exception("InvalidArgument", "The frames are too large to be addressed");
        frameBytes = width * height * bands * elementSize;
        pool = std::make_shared<FramePool>(frameBytes);
    }

    ~VideoReaderCore() { pool->close(); }

    py::dict info() const { return videoDict(properties); }

    /** The next frame, or None at the end. */
    py::object read() {
        // The device's own block becomes the array's: no copy of the frame.
        unsigned char* block = nullptr;
        std::size_t got = 0, bytes = 0;
        unsigned char* spent = pool->take();
        {
            py::gil_scoped_release unlocked;
            auto held = lock.hold();
            reader->recycleVideo(spent, pool->bytes());
            got = reader->takeVideo(&block, &bytes);
        }
        std::unique_ptr<unsigned char[]> frame(block);
        if (got == 0) return py::none();
        if (bytes != frameBytes)
            throw mm::Exception("InvalidArgument", "The device delivered a frame of another size than the file's");
        const auto e = static_cast<py::ssize_t>(elementSize);
        const auto h = static_cast<py::ssize_t>(height), w = static_cast<py::ssize_t>(width);
        return adoptPooledFrame(*dtypeOfElement(type), {h, w, static_cast<py::ssize_t>(bands)}, {e, e * h, e * h * w},
                                frame.release(), pool);
    }

    /**
     * Up to `count` frames into one (frames, height, width, bands) array; each
     * frame is Fortran-ordered inside it, read straight into place. The array
     * is NumPy's own: NumPy asks for huge pages for a large one, where a new[]
     * block of many frames takes a page fault every 4 KiB.
     */
    py::array readMany(std::size_t count, std::vector<double>* times = nullptr) {
        if (count > SIZE_MAX / 2 / frameBytes) throw mm::Exception("InvalidArgument", "Too many frames asked for");
        const auto e = static_cast<py::ssize_t>(elementSize);
        const auto h = static_cast<py::ssize_t>(height), w = static_cast<py::ssize_t>(width);
        py::array frames(*dtypeOfElement(type),
                         {static_cast<py::ssize_t>(count), h, w, static_cast<py::ssize_t>(bands)},
                         {static_cast<py::ssize_t>(frameBytes), e, e * h, e * h * w});
        unsigned char* base = static_cast<unsigned char*>(frames.mutable_data());
        std::size_t got = 0;
        {
            py::gil_scoped_release unlocked;
            auto held = lock.hold();
            if (times) {
                while (got < count && reader->readVideo(base + got * frameBytes, 1) == 1) {
                    times->push_back(reader->getFrameTime());
                    ++got;
                }
            } else {
                // The device converts each frame after the first straight into its place.
                got = reader->readVideoFrames(base, count, frameBytes);
            }
        }
        if (got == count) return frames;
        // Fewer frames than asked: a view, or a copy (same layout) when most
        // of the array would be held for nothing.
        py::object part = frames[py::slice(0, static_cast<py::ssize_t>(got), 1)];
        if (got * 2 < count) part = part.attr("copy")("K");
        return py::reinterpret_borrow<py::array>(part);
    }

    /** The frames and the time of each, in seconds (NaN where the file gives none). */
    py::tuple readManyTimed(std::size_t count) {
        std::vector<double> times;
        py::array frames = readMany(count, &times);
        return py::make_tuple(frames, py::array_t<double>(static_cast<py::ssize_t>(times.size()), times.data()));
    }

    std::uint64_t tell() {
        py::gil_scoped_release unlocked;
        auto held = lock.hold();
        return reader->tell();
    }

    /** Presentation time of the frame read last; NaN before one or where the file has none. */
    double frameTime() {
        py::gil_scoped_release unlocked;
        auto held = lock.hold();
        return reader->getFrameTime();
    }

    /** The next read delivers exactly frame `frame` of a full read. */
    void seek(std::uint64_t frame) {
        py::gil_scoped_release unlocked;
        auto held = lock.hold();
        reader->seek(frame);
    }

    /** The next read delivers the frame shown at `seconds`. */
    void seekTime(double seconds) {
        py::gil_scoped_release unlocked;
        auto held = lock.hold();
        reader->seekTime(seconds);
    }

    bool atEnd() {
        py::gil_scoped_release unlocked;
        auto held = lock.hold();
        return reader->isEndOfStream();
    }

    void close() {
        pool->close();
        py::gil_scoped_release unlocked;
        auto held = lock.hold();
        reader->close();
    }

private:
    mm::VideoProperties properties;
    std::size_t width = 0, height = 0, bands = 0, elementSize = 0, frameBytes = 0;
    VideoDataType type = VIDEO_UINT8;
    std::unique_ptr<mm::fmmfb2videoreader> reader;
    std::shared_ptr<FramePool> pool;
    CallLock lock;
};

class VideoWriterCore {
public:
    VideoWriterCore(const py::object& path, const std::string& device, const std::string& converter,
                    const std::string& filter, std::size_t width, std::size_t height, std::size_t bands,
                    const py::dtype& dtype, double fps, int fileType, const std::string& compressionMethod,
                    std::size_t quality, std::size_t compressionRatio)
        : width(width), height(height), bands(bands) {
        if (bands != 1 && bands != 3)
            throw mm::Exception("InvalidFourCC", "Frames have one band (gray) or three (colour)");
        const auto element = elementOfDtype(dtype);
        if (!element) throw mm::Exception("InvalidDataType", "Frames of this dtype cannot be written");
        type = *element;
        const std::u16string name = fileName(path);
        py::gil_scoped_release unlocked;
        writer = std::make_unique<mm::tmmfb2videowriter>(name, device.c_str(), converter.c_str(), filter.c_str());
        writer->setWidth(width);
        writer->setHeight(height);
        writer->setVideoDataType(type);
        writer->setFourCC(bands == 3 ? FOURCC_RAW_3_PLANES : FOURCC_RAW_1_PLANE);
        writer->setFrameRate(fps);
        writer->setFileType(static_cast<MMFileType>(fileType));
        writer->setCompressionMethod(compressionMethod);
        writer->setVideoQuality(quality);
        writer->setCompressionFactor(compressionRatio);
        writer->open();
    }

    /** `frame`: (height, width, bands), Fortran order, of the writer's dtype. */
    void write(const py::array& frame) {
        if (frame.ndim() != 3 || static_cast<std::size_t>(frame.shape(0)) != height ||
            static_cast<std::size_t>(frame.shape(1)) != width || static_cast<std::size_t>(frame.shape(2)) != bands)
            throw mm::Exception("InvalidArgument", "The frame's shape is not the writer's (height, width, bands)");
        if (!(frame.flags() & py::array::f_style))
            throw mm::Exception("InvalidArgument", "The frame must be stored column by column, plane after plane");
        const auto element = elementOfDtype(frame.dtype());
        if (!element || *element != type) throw mm::Exception("InvalidDataType", "The frame's dtype is not the writer's");
        const auto* base = static_cast<const unsigned char*>(frame.data());
        const std::size_t plane = width * height * static_cast<std::size_t>(frame.itemsize());
        py::gil_scoped_release unlocked;
        auto held = lock.hold();
        writer->writeVideo(base, bands == 3 ? base + plane : nullptr, bands == 3 ? base + 2 * plane : nullptr);
    }

    void close() {
        py::gil_scoped_release unlocked;
        auto held = lock.hold();
        writer->close();
    }

private:
    std::size_t width, height, bands;
    VideoDataType type = VIDEO_UINT8;
    std::unique_ptr<mm::tmmfb2videowriter> writer;
    CallLock lock;
};

}  // namespace

void bindVideo(py::module_& m) {
    m.def(
        "video_info",
        [](const py::object& path, const std::string& device, const std::string& converter) {
            const std::u16string name = fileName(path);
            mm::VideoProperties p;
            {
                py::gil_scoped_release unlocked;
                p = mm::getVideoProperties(name, device.c_str(), converter.c_str());
            }
            return videoDict(p);
        },
        py::arg("path"), py::arg("device"), py::arg("converter"));

    py::class_<VideoReaderCore>(m, "VideoReaderCore")
        .def(py::init<const py::object&, const std::string&, const std::string&, std::size_t>(),
             py::arg("path"), py::arg("device"), py::arg("converter"), py::arg("stream_limit") = 0)
        .def("info", &VideoReaderCore::info)
        .def("read", &VideoReaderCore::read)
        .def("read_many", [](VideoReaderCore& r, std::size_t count) { return r.readMany(count); }, py::arg("count"))
        .def("read_many_timed", &VideoReaderCore::readManyTimed, py::arg("count"))
        .def("tell", &VideoReaderCore::tell)
        .def("frame_time", &VideoReaderCore::frameTime)
        .def("seek", &VideoReaderCore::seek, py::arg("frame"))
        .def("seek_time", &VideoReaderCore::seekTime, py::arg("seconds"))
        .def("at_end", &VideoReaderCore::atEnd)
        .def("close", &VideoReaderCore::close);

    py::class_<VideoWriterCore>(m, "VideoWriterCore")
        .def(py::init<const py::object&, const std::string&, const std::string&, const std::string&, std::size_t,
                      std::size_t, std::size_t, const py::dtype&, double, int, const std::string&, std::size_t,
                      std::size_t>(),
             py::arg("path"), py::arg("device"), py::arg("converter"), py::arg("filter"), py::arg("width"),
             py::arg("height"), py::arg("bands"), py::arg("dtype"), py::arg("fps"), py::arg("file_type"),
             py::arg("compression_method"), py::arg("quality"), py::arg("compression_ratio"))
        .def("write", &VideoWriterCore::write, py::arg("frame"))
        .def("close", &VideoWriterCore::close);
}

}  // namespace vmmpy
