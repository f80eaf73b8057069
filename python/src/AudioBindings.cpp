// Audio: the media query, the reader (blocks into arrays of shape (frames,
// channels), converted on the way where the caller asked for floats) and the
// writer (planar blocks, which is a Fortran-ordered (frames, channels) array).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <vennet/multimedia.hpp>

#include <pybind11/stl.h>

#include "Bindings.hpp"

namespace mm = vennet::multimedia;

namespace vmmpy {

namespace {

// What a read delivers: the file's own type, or floats scaled as the
// library's converters scale (an integer of B bits stands for v / 2^(B-1)).
enum class Delivery : int { Native = 0, Float32 = 1, Float64 = 2 };

bool isPacked24(AudioDataType type) { return type == AUDIO_INT24 || type == AUDIO_UINT24; }

// NumPy has no 3-byte integer: 24-bit samples arrive as int32 with the
// sample in the upper bits, so that full scale stays full scale.
py::dtype nativeDtype(AudioDataType type) {
    switch (type) {
        case AUDIO_DOUBLE: return py::dtype::of<double>();
        case AUDIO_SINGLE: return py::dtype::of<float>();
        case AUDIO_INT8: return py::dtype::of<std::int8_t>();
        case AUDIO_INT16: return py::dtype::of<std::int16_t>();
        case AUDIO_UINT16: return py::dtype::of<std::uint16_t>();
        case AUDIO_INT32: return py::dtype::of<std::int32_t>();
        case AUDIO_UINT32: return py::dtype::of<std::uint32_t>();
        case AUDIO_INT24:
        case AUDIO_UINT24: return py::dtype::of<std::int32_t>();
        case AUDIO_UINT8:
        case AUDIO_UNSPECIFIED:
        default: return py::dtype::of<std::uint8_t>();
    }
}

std::size_t deliveredSize(AudioDataType type, Delivery delivery) {
    switch (delivery) {
        case Delivery::Float32: return 4;
        case Delivery::Float64: return 8;
        case Delivery::Native: break;
    }
    if (isPacked24(type)) return 4;
    std::size_t size = 1;
    mm::findAudioSampleSize(type, size);
    return size == 0 ? 1 : size;
}

py::dtype deliveredDtype(AudioDataType type, Delivery delivery) {
    switch (delivery) {
        case Delivery::Float32: return py::dtype::of<float>();
        case Delivery::Float64: return py::dtype::of<double>();
        case Delivery::Native: break;
    }
    return nativeDtype(type);
}

template <typename Src, typename Dst>
void scaleIntegers(const unsigned char* in, std::size_t count, Dst* __restrict out) {
    constexpr int bits = 8 * sizeof(Src);
    constexpr Dst scale = static_cast<Dst>(1.0 / static_cast<double>(std::int64_t{1} << (bits - 1)));
    // The midpoint comes off in a type that holds every value exactly and
    // that the compiler turns into floats with vector instructions (an
    // int64 has no such conversion before AVX-512).
    using Exact = std::conditional_t<(sizeof(Src) < 4 || std::is_signed<Src>::value), std::int32_t, double>;
    constexpr Exact offset = std::is_signed<Src>::value ? Exact(0) : Exact(std::int64_t{1} << (bits - 1));
    const Src* __restrict src = reinterpret_cast<const Src*>(in);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<Dst>(static_cast<Exact>(src[i]) - offset) * scale;
}

template <typename Src, typename Dst>
void castFloats(const unsigned char* in, std::size_t count, Dst* __restrict out) {
    const Src* __restrict src = reinterpret_cast<const Src*>(in);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<Dst>(src[i]);
}

// Packed little-endian 3 bytes to the upper bits of an int32; offset binary
// (uint24) gets its top bit flipped, which is the same as removing the midpoint.
void unpack24(const unsigned char* in, std::size_t count, bool offsetBinary, std::int32_t* out) {
    const std::uint32_t flip = offsetBinary ? 0x80000000u : 0u;
    for (std::size_t i = 0; i < count; ++i, in += 3) {
        const std::uint32_t v = (std::uint32_t{in[0]} << 8) | (std::uint32_t{in[1]} << 16) |
                                (std::uint32_t{in[2]} << 24);
        out[i] = static_cast<std::int32_t>(v ^ flip);
    }
}

template <typename Dst>
void toFloat(const unsigned char* in, AudioDataType type, std::size_t count, Dst* out) {
    switch (type) {
        case AUDIO_DOUBLE: castFloats<double>(in, count, out); break;
        case AUDIO_SINGLE: castFloats<float>(in, count, out); break;
        case AUDIO_INT8: scaleIntegers<std::int8_t>(in, count, out); break;
        case AUDIO_INT16: scaleIntegers<std::int16_t>(in, count, out); break;
        case AUDIO_UINT16: scaleIntegers<std::uint16_t>(in, count, out); break;
        case AUDIO_INT32: scaleIntegers<std::int32_t>(in, count, out); break;
        case AUDIO_UINT32: scaleIntegers<std::uint32_t>(in, count, out); break;
        case AUDIO_INT24:
        case AUDIO_UINT24: {
            // In place: the int32 form is written into `out` first, in strips
            // so that the strip stays in cache.
            constexpr std::size_t strip = 4096;
            std::int32_t buffer[strip];
            for (std::size_t done = 0; done < count; done += strip) {
                const std::size_t n = std::min(strip, count - done);
                unpack24(in + 3 * done, n, type == AUDIO_UINT24, buffer);
                scaleIntegers<std::int32_t>(reinterpret_cast<const unsigned char*>(buffer), n, out + done);
            }
            break;
        }
        case AUDIO_UINT8:
        case AUDIO_UNSPECIFIED:
        default: scaleIntegers<std::uint8_t>(in, count, out); break;
    }
}

// `samples` values (frames x channels) of `type` into `out` as delivered.
void deliver(const unsigned char* in, AudioDataType type, std::size_t samples, Delivery delivery,
             unsigned char* out) {
    switch (delivery) {
        case Delivery::Float32: toFloat(in, type, samples, reinterpret_cast<float*>(out)); return;
        case Delivery::Float64: toFloat(in, type, samples, reinterpret_cast<double*>(out)); return;
        case Delivery::Native: break;
    }
    if (isPacked24(type)) {
        unpack24(in, samples, type == AUDIO_UINT24, reinterpret_cast<std::int32_t*>(out));
    } else {
        std::memcpy(out, in, samples * deliveredSize(type, Delivery::Native));
    }
}

template <typename T>
py::object optional(const std::optional<T>& value) {
    return value ? py::cast(*value) : py::none();
}

py::dict audioDict(const mm::AudioProperties& p) {
    py::dict d;
    d["sample_rate"] = optional(p.sampleRate);
    d["channels"] = optional(p.numChannels);
    d["sample_type"] = p.dataType ? py::cast(mm::audioDataTypeName(*p.dataType)) : py::none();
    if (p.dataType && *p.dataType == AUDIO_UNSPECIFIED) d["sample_type"] = py::none();
    d["dtype"] = p.dataType ? py::object(nativeDtype(*p.dataType)) : py::none();
    d["bits_per_sample"] = optional(p.bitsPerSample);
    d["frames"] = optional(p.totalSamples);
    d["frames_exact"] = optional(p.totalSamplesExact);
    d["duration"] = optional(p.duration);
    d["format"] = optional(p.format);
    d["codec"] = optional(p.codec);
    return d;
}

class AudioReaderCore {
public:
    AudioReaderCore(const py::object& path, const std::string& device, const std::string& converter,
                    std::size_t streamLimit) {
        const std::u16string name = fileName(path);
        py::gil_scoped_release unlocked;
        // The properties are the reader's own answer at open: the file is
        // opened once, and a pipe (read once) is copied once.
        reader = std::make_unique<mm::fmmfb2audioreader>(name, device.c_str(), converter.c_str(), streamLimit);
        reader->open();
        properties = reader->getAudioProperties();
        if (!properties.numChannels || *properties.numChannels == 0 || !properties.dataType) {
            throw mm::Exception("InvalidArgument", "The file has no audio the device can read");
        }
        type = *properties.dataType;
        channels = *properties.numChannels;
        if (!mm::findAudioSampleSize(type, sampleBytes) || sampleBytes == 0) {
            throw mm::Exception("InvalidDataType", "The device delivers samples of an unknown sample type");
        }
    }

    py::dict info() const { return audioDict(properties); }

    py::dtype dtype(int delivery) const { return deliveredDtype(type, static_cast<Delivery>(delivery)); }

    /**
     * Up to `frames` frames as one (frames, channels) array; fewer only at
     * the end. A read of at most `handOverFrames` in the file's own type that
     * one block answers is that block, handed over as it came. Anything
     * larger goes into an array of NumPy's own: in the stored type the
     * library reads into it directly (readAudioInto); converted, it is
     * filled a block at a time while the block is still in cache. NumPy asks for huge
     * pages for a large array, where one new[] block of the whole read would
     * take a page fault every 4 KiB and be copied from memory again.
     */
    py::array read(std::size_t frames, int deliveryCode) {
        const auto delivery = static_cast<Delivery>(deliveryCode);
        const py::dtype outType = deliveredDtype(type, delivery);
        const std::size_t outSample = deliveredSize(type, delivery);
        const std::size_t outFrame = outSample * channels;
        const auto ch = static_cast<py::ssize_t>(channels);
        const bool asStored = delivery == Delivery::Native && !isPacked24(type);

        py::object out;  // null until assigned, and assigned only with the GIL held
        std::size_t filled = 0, capacity = 0;
        if (frames != 0) {
            py::gil_scoped_release unlocked;
            auto held = lock.hold();
            // The error that ended the last read after it had gathered
            // samples: those samples went out, the error goes out now.
            if (pendingError) std::rethrow_exception(std::exchange(pendingError, nullptr));
            const std::uint64_t start = reader->tell();
            unsigned char* raw = nullptr;
            std::size_t got = 0;
            std::unique_ptr<unsigned char[]> block;
            bool done = false;
            // The shipped device's records are 64 KiB: reads of one record's
            // frames get the record itself, with no copy inside the library.
            const std::size_t gatherFrames = std::max<std::size_t>(1, (std::size_t{64} << 10) / (sampleBytes * channels));
            if (asStored && frames <= handOverFrames) {
                got = reader->readAudio(&raw, frames);
                block.reset(raw);
                if (got == frames) {
                    py::gil_scoped_acquire gil;
                    out = adoptBuffer(outType, {static_cast<py::ssize_t>(got), ch},
                                      {static_cast<py::ssize_t>(outFrame), static_cast<py::ssize_t>(outSample)},
                                      block.release());
                    filled = capacity = got;
                }
                done = got == frames || got == 0;
            }
            if (!done) {
                // Sized for what the file says is left, so that a whole-file
                // read allocates once; a file that holds more grows it.
                capacity = std::min<std::size_t>(frames, std::size_t{1} << 18);
                if (properties.totalSamples) {
                    const std::uint64_t total = *properties.totalSamples;
                    capacity = std::min<std::uint64_t>(frames, total > start ? total - start : 0);
                }
                if (capacity == 0) capacity = std::min(frames, gatherFrames);
                capacity = std::max(capacity, got);
                unsigned char* base = nullptr;
                {
                    py::gil_scoped_acquire gil;
                    py::array fresh(outType, std::vector<py::ssize_t>{static_cast<py::ssize_t>(capacity), ch});
                    base = static_cast<unsigned char*>(fresh.mutable_data());
                    out = std::move(fresh);
                }
                // Room for `needed` frames past those filled: a larger array, what is filled copied over.
                const auto reserve = [&](std::size_t needed) {
                    if (filled + needed <= capacity) return;
                    const std::size_t grown = std::min(frames, std::max(capacity * 2, filled + needed));
                    py::object bigger;
                    unsigned char* target = nullptr;
                    {
                        py::gil_scoped_acquire gil;
                        py::array fresh(outType, std::vector<py::ssize_t>{static_cast<py::ssize_t>(grown), ch});
                        target = static_cast<unsigned char*>(fresh.mutable_data());
                        bigger = std::move(fresh);
                    }
                    std::memcpy(target, base, filled * outFrame);
                    py::gil_scoped_acquire gil;
                    out = std::move(bigger);
                    base = target;
                    capacity = grown;
                };
                for (;;) {
                    if (got != 0) {
                        reserve(got);
                        deliver(block.get(), type, got * channels, delivery, base + filled * outFrame);
                        filled += got;
                        got = 0;
                        block.reset();
                    }
                    if (filled == frames) break;
                    if (asStored && filled < capacity) {
                        // The stored type: the device writes into the array
                        // itself. A full array is not grown for a read that
                        // may find the end: the block read below learns it.
                        std::size_t wrote = 0;
                        try {
                            wrote = reader->readAudioInto(base + filled * outFrame, capacity - filled);
                        } catch (...) {
                            if (filled == 0) throw;
                            pendingError = std::current_exception();
                            break;
                        }
                        if (wrote == 0) break;
                        filled += wrote;
                        continue;
                    }
                    raw = nullptr;
                    try {
                        got = reader->readAudio(&raw, std::min(frames - filled, gatherFrames));
                    } catch (...) {
                        // A damaged file ends in an error after its good
                        // samples: hand over what was gathered first.
                        if (filled == 0) throw;
                        pendingError = std::current_exception();
                        break;
                    }
                    block.reset(raw);
                    if (got == 0) break;
                }
            }
        }
        if (filled == 0) return py::array(outType, std::vector<py::ssize_t>{0, ch});
        if (filled < capacity) {
            // A file shorter than it says: a view of what was read, or a copy
            // when most of the array would be held for nothing.
            py::object part = out[py::slice(0, static_cast<py::ssize_t>(filled), 1)];
            if (filled * 2 < capacity) part = part.attr("copy")();
            return py::reinterpret_borrow<py::array>(part);
        }
        return py::reinterpret_borrow<py::array>(out);
    }

    std::uint64_t tell() {
        py::gil_scoped_release unlocked;
        auto held = lock.hold();
        return reader->tell();
    }

    /** The next read starts exactly at `frame` (the library reopens the channel there). */
    void seek(std::uint64_t frame) {
        py::gil_scoped_release unlocked;
        auto held = lock.hold();
        reader->seek(frame);
        pendingError = nullptr;
    }

    bool atEnd() {
        py::gil_scoped_release unlocked;
        auto held = lock.hold();
        return reader->isEndOfStream();
    }

    void close() {
        py::gil_scoped_release unlocked;
        auto held = lock.hold();
        reader->close();
    }

private:
    mm::AudioProperties properties;
    AudioDataType type = AUDIO_UNSPECIFIED;
    std::size_t channels = 0;
    std::size_t sampleBytes = 0;
    std::unique_ptr<mm::fmmfb2audioreader> reader;
    std::exception_ptr pendingError;
    CallLock lock;
    // Reads up to this many frames may be one block of the library's, handed over.
    static constexpr std::size_t handOverFrames = std::size_t{1} << 16;
};

std::optional<AudioDataType> typeOfDtype(const py::dtype& dtype) {
    if (!dtype.attr("isnative").cast<bool>()) return std::nullopt;
    switch (dtype.kind()) {
        case 'f':
            if (dtype.itemsize() == 8) return AUDIO_DOUBLE;
            if (dtype.itemsize() == 4) return AUDIO_SINGLE;
            break;
        case 'i':
            if (dtype.itemsize() == 1) return AUDIO_INT8;
            if (dtype.itemsize() == 2) return AUDIO_INT16;
            if (dtype.itemsize() == 4) return AUDIO_INT32;
            break;
        case 'u':
            if (dtype.itemsize() == 1) return AUDIO_UINT8;
            if (dtype.itemsize() == 2) return AUDIO_UINT16;
            if (dtype.itemsize() == 4) return AUDIO_UINT32;
            break;
        default: break;
    }
    return std::nullopt;
}

class AudioWriterCore {
public:
    AudioWriterCore(const py::object& path, const std::string& device, const std::string& converter,
                    const std::string& filter, std::size_t rate, std::size_t channels,
                    const py::dtype& inputType, std::optional<int> fileType, std::optional<double> bitRate,
                    std::optional<double> quality)
        : channels(channels) {
        const auto input = typeOfDtype(inputType);
        if (!input) throw mm::Exception("InvalidDataType", "Samples of this dtype cannot be written");
        type = *input;
        if (fileType && (*fileType < 0 || *fileType > 10))
            throw mm::Exception("InvalidDataType", "The stored sample type is not one of the known sample types");
        const std::u16string name = fileName(path);
        py::gil_scoped_release unlocked;
        writer = std::make_unique<mm::tmmfb2audiowriter>(name, device.c_str(), converter.c_str(), filter.c_str());
        writer->setSampleRate(rate);
        writer->setNumChannels(channels);
        writer->setInputDataType(type);
        if (fileType) writer->setFileDataType(static_cast<AudioDataType>(*fileType));
        if (bitRate) writer->setMpeg4AudioBitRate(*bitRate);
        if (quality) writer->setOggQuality(*quality);
        writer->open();
    }

    /** `data`: (frames, channels), Fortran order (channel after channel), of the writer's dtype. */
    void write(const py::array& data) {
        if (data.ndim() != 2 || static_cast<std::size_t>(data.shape(1)) != channels)
            throw mm::Exception("InvalidArgument", "The block's shape does not match the writer's channels");
        if (!(data.flags() & py::array::f_style) && data.shape(0) > 1 && channels > 1)
            throw mm::Exception("InvalidArgument", "The block must be stored channel after channel");
        const auto input = typeOfDtype(data.dtype());
        if (!input || *input != type)
            throw mm::Exception("InvalidDataType", "The block's dtype is not the writer's");
        const std::size_t frames = static_cast<std::size_t>(data.shape(0));
        const unsigned char* bytes = static_cast<const unsigned char*>(data.data());
        py::gil_scoped_release unlocked;
        auto held = lock.hold();
        writer->writeAudio(bytes, frames, type);
    }

    void close() {
        py::gil_scoped_release unlocked;
        auto held = lock.hold();
        writer->close();
    }

private:
    std::size_t channels;
    AudioDataType type = AUDIO_UNSPECIFIED;
    std::unique_ptr<mm::tmmfb2audiowriter> writer;
    CallLock lock;
};

}  // namespace

void bindAudio(py::module_& m) {
    m.def(
        "audio_info",
        [](const py::object& path, const std::string& device, const std::string& converter) {
            const std::u16string name = fileName(path);
            mm::AudioProperties p;
            {
                py::gil_scoped_release unlocked;
                p = mm::getAudioProperties(name, device.c_str(), converter.c_str());
            }
            return audioDict(p);
        },
        py::arg("path"), py::arg("device"), py::arg("converter"));

    py::class_<AudioReaderCore>(m, "AudioReaderCore")
        .def(py::init<const py::object&, const std::string&, const std::string&, std::size_t>(),
             py::arg("path"), py::arg("device"), py::arg("converter"), py::arg("stream_limit") = 0)
        .def("info", &AudioReaderCore::info)
        .def("dtype", &AudioReaderCore::dtype)
        .def("read", &AudioReaderCore::read, py::arg("frames"), py::arg("delivery") = 0)
        .def("tell", &AudioReaderCore::tell)
        .def("seek", &AudioReaderCore::seek, py::arg("frame"))
        .def("at_end", &AudioReaderCore::atEnd)
        .def("close", &AudioReaderCore::close);

    py::class_<AudioWriterCore>(m, "AudioWriterCore")
        .def(py::init<const py::object&, const std::string&, const std::string&, const std::string&,
                      std::size_t, std::size_t, const py::dtype&, std::optional<int>, std::optional<double>,
                      std::optional<double>>(),
             py::arg("path"), py::arg("device"), py::arg("converter"), py::arg("filter"), py::arg("rate"),
             py::arg("channels"), py::arg("dtype"), py::arg("file_type") = py::none(),
             py::arg("bit_rate") = py::none(), py::arg("quality") = py::none())
        .def("write", &AudioWriterCore::write, py::arg("data"))
        .def("close", &AudioWriterCore::close);
}

}  // namespace vmmpy
