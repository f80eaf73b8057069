#pragma once
/**
 * The element types carried by the records of a channel's streams, and the
 * plane layout and file type enumerations of the video writer.
 *
 * The numeric values travel inside every record exchanged with the plug-ins
 * and are fixed. A value outside a table has no name and no size: use the
 * `find*` lookups, which say so, before sizing or copying anything.
 */
#include <cstddef>
#include <cstdint>
#include <string>

#include "vennet/Export.hpp"

/** Type of one audio sample. 24-bit types are packed, 3 bytes, little-endian. */
enum AudioDataType : std::int32_t {
    AUDIO_DOUBLE = 0,
    AUDIO_SINGLE = 1,
    AUDIO_INT8 = 2,
    AUDIO_UINT8 = 3,
    AUDIO_INT16 = 4,
    AUDIO_UINT16 = 5,
    AUDIO_INT32 = 6,
    AUDIO_UINT32 = 7,
    AUDIO_UNSPECIFIED = 8,  ///< no type given; as a record's type, one byte per sample
    AUDIO_INT24 = 9,
    AUDIO_UINT24 = 10,
};

/** Type of one element of a video frame plane. */
enum VideoDataType : std::int32_t {
    VIDEO_DOUBLE = 0,
    VIDEO_SINGLE = 1,
    VIDEO_INT8 = 2,
    VIDEO_UINT8 = 3,
    VIDEO_INT16 = 4,
    VIDEO_UINT16 = 5,
    VIDEO_INT32 = 6,
    VIDEO_UINT32 = 7,
    VIDEO_LOGICAL = 8,  ///< one-byte truth values
    VIDEO_INVALID = 9,  ///< no type; size 0
};

/**
 * Plane layout of a frame handed to the video writer. Every plane is stored
 * column by column: the height elements of column 0, then column 1, ...
 */
enum FourCCType : std::int32_t {
    FOURCC_NONE = 0,          ///< no layout; 0 bands
    FOURCC_RAW_3_PLANES = 1,  ///< "RawPlanarColumn", three W x H planes
    FOURCC_RAW_1_PLANE = 2,   ///< "RawPlanarColumn", one W x H plane
    FOURCC_YUV422 = 3,        ///< "YUV422PlanarColumn", W x H then two floor(W/2) x H planes
};

/**
 * Kind of output file of the video writer. The writer gives meaning to 1, 7
 * and 8; the others name what the shipped video device writes for the file
 * name's extension and are passed through unchanged.
 */
enum MMFileType : std::int32_t {
    MMFILE_DEFAULT = 0,             ///< chosen by the extension alone
    MMFILE_MJPEG_CAPABLE = 1,       ///< with compression method "MJPEG Compressor": Motion JPEG AVI
    MMFILE_UNCOMPRESSED_AVI = 2,    ///< .avi, uncompressed RGB24
    MMFILE_GRAYSCALE_AVI = 3,       ///< .avi, uncompressed 8-bit grayscale (one band)
    MMFILE_LOSSLESS_MJ2 = 4,        ///< .mj2, lossless Motion JPEG 2000
    MMFILE_MPEG4 = 7,               ///< .mp4/.m4v, H.264; odd heights padded to even
    MMFILE_LOSSY_CAPABLE = 8,       ///< .mj2; with compression method "Lossy": lossy at "CompressionRatio"
};

/** Sample size in bytes, indexed by `AudioDataType` (0 to 10). */
inline constexpr std::int32_t AUDIO_SAMPLE_SIZE[11] = {8, 4, 1, 1, 2, 2, 4, 4, 1, 3, 3};
/** Element size in bytes, indexed by `VideoDataType` (0 to 9). */
inline constexpr std::int32_t VIDEO_ELEMENT_SIZE[10] = {8, 4, 1, 1, 2, 2, 4, 4, 1, 0};
/**
 * Name of each audio type, indexed by `AudioDataType` (0 to 10): the text by
 * which an option names the type to a plug-in. `AUDIO_UNSPECIFIED` has none.
 */
inline constexpr const char* AUDIO_TYPE_NAMES[11] = {"double", "single", "int8",   "uint8", "int16", "uint16",
                                                     "int32",  "uint32", "",       "int24", "uint24"};
/** Name of each video element type, indexed by `VideoDataType` (0 to 9). */
inline constexpr const char* VIDEO_TYPE_NAMES[10] = {"double", "single", "int8",    "uint8",  "int16",
                                                     "uint16", "int32",  "uint32", "logical", "invalid"};

namespace vennet {
namespace multimedia {

/** True and the size in `size` when `type` is in the table; false otherwise. */
inline bool findAudioSampleSize(std::int32_t type, std::size_t& size) {
    if (type < 0 || type > 10) return false;
    size = static_cast<std::size_t>(AUDIO_SAMPLE_SIZE[type]);
    return true;
}

inline bool findVideoElementSize(std::int32_t type, std::size_t& size) {
    if (type < 0 || type > 9) return false;
    size = static_cast<std::size_t>(VIDEO_ELEMENT_SIZE[type]);
    return true;
}

/**
 * True and a x b in `product` when it fits a size_t; false, `product`
 * untouched, otherwise. Every block size made from a record's or a caller's
 * counts goes through it, in the library and in the plug-ins alike.
 */
inline bool multiplySizes(std::size_t a, std::size_t b, std::size_t& product) {
    if (a != 0 && b > static_cast<std::size_t>(-1) / a) return false;
    product = a * b;
    return true;
}

namespace detail {

// The names are ASCII, so a UTF-16 text matches one unit by unit.
template <class Char>
bool isTypeName(const char* name, const std::basic_string<Char>& text) {
    std::size_t i = 0;
    for (; name[i] != '\0'; ++i) {
        if (i == text.size() || text[i] != static_cast<Char>(name[i])) return false;
    }
    return i == text.size();
}

template <class Type, std::size_t N, class Char>
bool findTypeNamed(const char* const (&names)[N], const std::basic_string<Char>& text, Type& type) {
    if (text.empty()) return false;
    for (std::size_t t = 0; t < N; ++t) {
        if (isTypeName(names[t], text)) {
            type = static_cast<Type>(t);
            return true;
        }
    }
    return false;
}

}  // namespace detail

/**
 * True and the type in `type` when `name` is an audio type's name ("int16",
 * ...); false for any other text, the empty one included.
 */
inline bool findAudioDataTypeNamed(const std::string& name, AudioDataType& type) {
    return detail::findTypeNamed(AUDIO_TYPE_NAMES, name, type);
}
inline bool findAudioDataTypeNamed(const std::u16string& name, AudioDataType& type) {
    return detail::findTypeNamed(AUDIO_TYPE_NAMES, name, type);
}
/** True and the type when `name` is a video type's name, "invalid" included; false otherwise. */
inline bool findVideoDataTypeNamed(const std::u16string& name, VideoDataType& type) {
    return detail::findTypeNamed(VIDEO_TYPE_NAMES, name, type);
}

/** 8-bit name of an audio type; empty for `AUDIO_UNSPECIFIED` and values outside the table. */
VENNET_API std::string audioDataTypeName(AudioDataType type);
/** True and the name when `type` is in the video table ("invalid" included); false otherwise. */
VENNET_API bool findVideoDataTypeName(VideoDataType type, std::u16string& name);

}  // namespace multimedia
}  // namespace vennet
