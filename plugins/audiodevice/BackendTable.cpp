// Which backend reads or writes a file, by its extension.
#include <algorithm>
#include <cctype>
#include <iterator>

#include "AudioBackend.hpp"

namespace vmmaudiodevice {

namespace {

// libsndfile reads these itself (Opus included, through libopus); every
// other extension goes to FFmpeg.
const char* const SNDFILE_EXTENSIONS[] = {"wav", "wave", "bwf", "rf64", "w64", "aif", "aiff", "aifc",
                                          "flac", "ogg", "oga", "opus", "au", "snd", "caf",
                                          "sd2", "voc", "iff", "svx", "sf", "htk", "mat", "mat4", "mat5",
                                          "pvf", "xi", "avr", "paf", "nist", "sph", "wve", "mpc", "sds",
                                          "vox"};

struct WriteRoute {
    const char* extension;
    WriteFormat format;
};
// Keys are matched exactly against what extensionOf returns, so they must be lower case and
// without the dot. Several extensions may share one format, as "ogg" and "oga" do.
const WriteRoute WRITE_ROUTES[] = {
    {"wav", WriteFormat::Wav},     {"flac", WriteFormat::Flac}, {"ogg", WriteFormat::Vorbis},
    {"oga", WriteFormat::Vorbis},  {"opus", WriteFormat::Opus}, {"m4a", WriteFormat::Aac},
    {"mp4", WriteFormat::Aac},
};

// Extensions we read but cannot write.
const char* const READ_ONLY_EXTENSIONS[] = {"mp3", "aac", "aif", "aiff", "aifc", "w64", "rf64", "au", "caf",
                                            "wma", "mka", "webm", "mkv", "avi", "mov", "ac3", "amr"};

}  // namespace

std::string extensionOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: in "a.b/song" the dot is at 1 and the
    // slash at 3, so the result is empty.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    // Only the last dot counts: "take.1.WAV" gives "wav". A path ending in a dot gives an empty
    // string.
    std::string ext = path.substr(dot + 1);
    // The bytes go through unsigned char because std::tolower is undefined for negative values,
    // which UTF-8 bytes can be where char is signed.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

ReadBackend readBackendFor(const std::string& extension) {
    if (extension == "mp3") return ReadBackend::FfmpegFirst;
    for (const char* e : SNDFILE_EXTENSIONS) {
        if (extension == e) return ReadBackend::Sndfile;
    }
    // An empty extension ends here too, so a file without one is left to FFmpeg alone.
    return ReadBackend::Ffmpeg;
}

std::optional<WriteFormat> writeFormatFor(const std::string& extension) {
    for (const WriteRoute& r : WRITE_ROUTES) {
        if (extension == r.extension) return r.format;
    }
    return std::nullopt;
}

// The device asks this only after writeFormatFor found nothing, and the answer merely picks the
// error key.
bool isReadOnlyExtension(const std::string& extension) {
    return std::any_of(std::begin(READ_ONLY_EXTENSIONS), std::end(READ_ONLY_EXTENSIONS),
                       [&](const char* e) { return extension == e; });
}

}  // namespace vmmaudiodevice
