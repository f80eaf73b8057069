// Which backend serves a file, by its extension.
#include <algorithm>
#include <cctype>
#include <string>

#include "EncoderFormat.hpp"
#include "VideoBackends.hpp"
#include "pellorplugin/Plugin.hpp"

namespace vmm {
namespace video {
namespace {

// Returns the extension with its dot, in lower case: "clips/Run.MP4" gives ".mp4". The result is
// empty when the name has no dot.
std::string lowerExtension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory, so "take.v2/clip" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string extension = path.substr(dot);
    // Taking unsigned char matters: std::tolower is undefined for negative values, which plain
    // char can hold for non-ASCII bytes.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

using FormatFactory = std::unique_ptr<EncoderFormat> (*)(const std::u16string& fileFormat);

struct WriterEntry {
    const char* extension;
    FormatFactory make;
};

// Keys need the dot and lower case to equal what lowerExtension returns. Only .avi looks at
// fileFormat, where anything but exactly "MotionJpeg" selects uncompressed video.
const WriterEntry WRITERS[] = {
    {".avi", [](const std::u16string& fileFormat) { return makeAviFormat(fileFormat == u"MotionJpeg"); }},
    {".mp4", [](const std::u16string&) { return makeMp4Format(); }},
    {".m4v", [](const std::u16string&) { return makeMp4Format(); }},
    {".mj2", [](const std::u16string&) { return makeMj2Format(); }},
};

}  // namespace

// The extension plays no part in reading; a file that cannot be opened throws from the reader's
// constructor.
std::unique_ptr<VideoReaderBackend> openVideoReader(const std::string& path, bool useHardware,
                                                    std::function<bool()> stopRequested) {
    // FFmpeg opens every container we know of, Motion JPEG 2000 included.
    return makeFfmpegVideoReader(path, useHardware, std::move(stopRequested));
}

std::unique_ptr<VideoWriterBackend> makeVideoWriter(const std::string& path, const std::u16string& fileFormat) {
    const std::string extension = lowerExtension(path);
    for (const WriterEntry& entry : WRITERS)
        if (extension == entry.extension) return makeFfmpegVideoWriter(path, entry.make(fileFormat));
    // Reached also for an empty extension, which equals no key. The list in this message is
    // separate from WRITERS, so a new entry must be added to both.
    throw pellorplugin::PluginError(keys::couldNotInitFile,
                                    "no video format is written for the extension of '" + path +
                                        "' (use .avi, .mp4, .m4v or .mj2)");
}

}  // namespace video
}  // namespace vmm
