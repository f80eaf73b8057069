#pragma once
// Record layouts, copies, release and text descriptions shared by the test
// plug-ins. The layouts are the ones of plugins/README.md; anything else is
// "unknown" and still handled without a crash, because tests feed malformed
// records on purpose.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/any.hpp>
#include <boost/locale/encoding_utf.hpp>

#include "pellorplugin/sdk.hpp"
#include "vennet/DataTypes.hpp"

namespace testplugins {

using pellorplugin::OptionMap;
using pellorplugin::PluginError;
using pellorplugin::Record;
using Planes = std::vector<const unsigned char*>;

inline std::string toUtf8(const std::u16string& text) {
    return boost::locale::conv::utf_to_utf<char>(text);
}

template <class T>
const T* entry(const Record& record, std::size_t index) {
    if (index >= record.size()) return nullptr;
    return boost::any_cast<T>(&record[index]);
}

enum class Layout {
    Unknown,
    Audio,       // unsigned char*, size_t n, size_t channels, AudioDataType
    VideoInput,  // unsigned char*, size_t height, size_t width, size_t bands, VideoDataType
    VideoFrame,  // Planes, size_t width, size_t height, VideoDataType, FourCCType
};

inline Layout layoutOf(const Record& r) {
    if (r.size() == 4 && entry<unsigned char*>(r, 0) && entry<std::size_t>(r, 1) &&
        entry<std::size_t>(r, 2) && entry<AudioDataType>(r, 3))
        return Layout::Audio;
    if (r.size() == 5 && entry<unsigned char*>(r, 0) && entry<std::size_t>(r, 1) &&
        entry<std::size_t>(r, 2) && entry<std::size_t>(r, 3) && entry<VideoDataType>(r, 4))
        return Layout::VideoInput;
    if (r.size() == 5 && entry<Planes>(r, 0) && entry<std::size_t>(r, 1) &&
        entry<std::size_t>(r, 2) && entry<VideoDataType>(r, 3) && entry<FourCCType>(r, 4))
        return Layout::VideoFrame;
    return Layout::Unknown;
}

/** Stream units: samples per channel for a 4-entry record with a size_t at 1, else 1. */
inline std::size_t unitsOf(const Record& r) {
    if (r.size() == 4) {
        if (const auto* n = entry<std::size_t>(r, 1)) return *n;
    }
    return 1;
}

/** Bytes of a record's single data block, or false when the layout or a type is unknown. */
inline bool blockBytes(const Record& r, std::size_t& bytes) {
    std::size_t size = 0;
    switch (layoutOf(r)) {
    case Layout::Audio:
        if (!vennet::multimedia::findAudioSampleSize(*entry<AudioDataType>(r, 3), size)) return false;
        bytes = size * *entry<std::size_t>(r, 1) * *entry<std::size_t>(r, 2);
        return true;
    case Layout::VideoInput:
        if (!vennet::multimedia::findVideoElementSize(*entry<VideoDataType>(r, 4), size)) return false;
        bytes = size * *entry<std::size_t>(r, 1) * *entry<std::size_t>(r, 2) * *entry<std::size_t>(r, 3);
        return true;
    default:
        return false;
    }
}

/** Bytes of each plane of a video frame record, by FourCC; false when a value is unknown. */
inline bool planeBytes(const Record& r, std::size_t out[3]) {
    if (layoutOf(r) != Layout::VideoFrame) return false;
    std::size_t size = 0;
    if (!vennet::multimedia::findVideoElementSize(*entry<VideoDataType>(r, 3), size)) return false;
    const std::size_t width = *entry<std::size_t>(r, 1);
    const std::size_t height = *entry<std::size_t>(r, 2);
    const std::size_t full = size * width * height;
    switch (*entry<FourCCType>(r, 4)) {
    case FOURCC_NONE: out[0] = out[1] = out[2] = 0; return true;
    case FOURCC_RAW_3_PLANES: out[0] = out[1] = out[2] = full; return true;
    case FOURCC_RAW_1_PLANE: out[0] = full; out[1] = out[2] = 0; return true;
    case FOURCC_YUV422: out[0] = full; out[1] = out[2] = size * (width / 2) * height; return true;
    default: return false;
    }
}

inline unsigned char* copyBytes(const unsigned char* from, std::size_t bytes) {
    if (bytes == 0) return new unsigned char[1];
    if (from == nullptr) throw PluginError("InvalidRecord", "null data pointer in a record with data");
    std::unique_ptr<unsigned char[]> block(new unsigned char[bytes]);
    std::memcpy(block.get(), from, bytes);
    return block.release();
}

/** Frees a record made by a test plug-in: the data block(s) of entry 0, then the record. */
inline void releaseRecord(Record* record) noexcept {
    if (record == nullptr) return;
    if (const auto* block = entry<unsigned char*>(*record, 0)) {
        delete[] *block;
    } else if (const auto* planes = entry<Planes>(*record, 0)) {
        for (const unsigned char* plane : *planes) delete[] plane;
    }
    delete record;
}

/** An owned deep copy of a borrowed audio or video record. */
inline Record* copyRecord(const Record& borrowed) {
    auto owned = std::make_unique<Record>(borrowed);
    const Layout layout = layoutOf(borrowed);
    std::size_t bytes = 0;
    if (layout == Layout::Audio || layout == Layout::VideoInput) {
        if (!blockBytes(borrowed, bytes))
            throw PluginError("InvalidRecord", "record type value outside the table");
        (*owned)[0] = copyBytes(*entry<unsigned char*>(borrowed, 0), bytes);
        return owned.release();
    }
    if (layout == Layout::VideoFrame) {
        std::size_t sizes[3];
        if (!planeBytes(borrowed, sizes))
            throw PluginError("InvalidRecord", "frame type or FourCC value outside the table");
        const Planes& from = *entry<Planes>(borrowed, 0);
        Planes planes(from.size(), nullptr);
        (*owned)[0] = Planes();  // owns nothing until every plane is copied
        try {
            for (std::size_t i = 0; i < from.size() && i < 3; ++i)
                if (sizes[i] != 0) planes[i] = copyBytes(from[i], sizes[i]);
        } catch (...) {
            for (const unsigned char* plane : planes) delete[] plane;
            throw;
        }
        (*owned)[0] = planes;
        return owned.release();
    }
    throw PluginError("InvalidRecord", "record layout unknown to the test plug-ins");
}

/** FNV-1a, 64 bits: lets a test compare logged data with what it wrote. */
inline std::uint64_t fnv1a64(const unsigned char* data, std::size_t size) {
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

inline std::string describeBytes(const unsigned char* data, std::size_t size) {
    if (data == nullptr) return "null";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%zu %016llx ", size,
                  static_cast<unsigned long long>(fnv1a64(data, size)));
    std::string text = buffer;
    const std::size_t shown = size < 32 ? size : 32;
    for (std::size_t i = 0; i < shown; ++i) {
        std::snprintf(buffer, sizeof buffer, "%02x", data[i]);
        text += buffer;
    }
    if (shown == 0) text += "-";
    return text;
}

inline std::string formatDouble(double value) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

/** "<type> <value>" of one boost::any, as the log files write it. */
inline std::string describeAny(const boost::any& value) {
    if (value.empty()) return "empty";
    if (const auto* v = boost::any_cast<std::u16string>(&value)) return "u16string " + toUtf8(*v);
    if (const auto* v = boost::any_cast<std::string>(&value)) return "string " + *v;
    if (const auto* v = boost::any_cast<double>(&value)) return "double " + formatDouble(*v);
    if (const auto* v = boost::any_cast<bool>(&value)) return std::string("bool ") + (*v ? "true" : "false");
    if (const auto* v = boost::any_cast<std::size_t>(&value)) return "size_t " + std::to_string(*v);
    if (const auto* v = boost::any_cast<int>(&value)) return "int " + std::to_string(*v);
    if (const auto* v = boost::any_cast<AudioDataType>(&value)) return "AudioDataType " + std::to_string(int(*v));
    if (const auto* v = boost::any_cast<VideoDataType>(&value)) return "VideoDataType " + std::to_string(int(*v));
    if (const auto* v = boost::any_cast<FourCCType>(&value)) return "FourCCType " + std::to_string(int(*v));
    if (const auto* v = boost::any_cast<MMFileType>(&value)) return "MMFileType " + std::to_string(int(*v));
    if (boost::any_cast<unsigned char*>(&value)) return "pointer";
    if (const auto* v = boost::any_cast<Planes>(&value)) return "planes " + std::to_string(v->size());
    return std::string("other ") + value.type().name();
}

/** "option <key> <type> [<value>]" lines of a map, after a "<title> <count>" line. */
inline std::string describeOptions(const std::string& title, const OptionMap& options) {
    std::ostringstream out;
    out << title << ' ' << options.size() << '\n';
    for (const auto& [key, value] : options) {
        out << "option " << key << ' ';
        if (value == nullptr)
            out << "null";
        else
            out << describeAny(*static_cast<const boost::any*>(value));
        out << '\n';
    }
    return out.str();
}

/** "record <index> <units> <entries>" and one "entry <i> <type> <value>" line per entry. */
inline std::string describeRecord(std::size_t index, const Record& r, std::size_t units) {
    std::ostringstream out;
    out << "record " << index << ' ' << units << ' ' << r.size() << '\n';
    std::size_t bytes = 0;
    const bool known = blockBytes(r, bytes);
    std::size_t sizes[3] = {0, 0, 0};
    const bool frame = planeBytes(r, sizes);
    for (std::size_t i = 0; i < r.size(); ++i) {
        out << "entry " << i << ' ';
        if (i == 0 && known) {
            out << "bytes " << describeBytes(*entry<unsigned char*>(r, 0), bytes);
        } else if (i == 0 && frame) {
            const Planes& planes = *entry<Planes>(r, 0);
            out << "planes " << planes.size();
            for (std::size_t p = 0; p < planes.size(); ++p) {
                std::string text = p < 3 && sizes[p] != 0 ? describeBytes(planes[p], sizes[p]) : "none";
                for (char& c : text)
                    if (c == ' ') c = ':';
                out << ' ' << text;
            }
        } else {
            out << describeAny(r[i]);
        }
        out << '\n';
    }
    return out.str();
}

/** Concatenated data bytes of a record, in plane order; empty for an unknown layout. */
inline void appendData(const Record& r, std::string& out) {
    std::size_t bytes = 0;
    if (blockBytes(r, bytes)) {
        const unsigned char* data = *entry<unsigned char*>(r, 0);
        if (data != nullptr) out.append(reinterpret_cast<const char*>(data), bytes);
        return;
    }
    std::size_t sizes[3];
    if (planeBytes(r, sizes)) {
        const Planes& planes = *entry<Planes>(r, 0);
        for (std::size_t p = 0; p < planes.size() && p < 3; ++p)
            if (planes[p] != nullptr) out.append(reinterpret_cast<const char*>(planes[p]), sizes[p]);
    }
}

}  // namespace testplugins
