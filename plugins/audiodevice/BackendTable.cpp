// Which backend reads or writes a file, by its extension.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include "AudioBackend.hpp"
#include "tolv/i18n.hpp"

namespace vmmaudiodevice {

namespace {

// libsndfile reads these itself (Opus included, through libopus); every
// other extension goes to FFmpeg.
const char* const SNDFILE_EXTENSIONS[] = {"wav", "wave", "bwf", "rf64", "w64", "aif", "aiff", "aifc",
                                          "flac", "ogg", "oga", "opus", "au", "snd", "caf",
                                          "sd2", "voc", "iff", "svx", "sf", "htk", "mat", "pvf",
                                          "xi", "avr", "paf", "nist", "sph", "wve", "mpc"};

struct WriteRoute {
    const char* extension;
    WriteFormat format;
};
const WriteRoute WRITE_ROUTES[] = {
    {"wav", WriteFormat::Wav},     {"flac", WriteFormat::Flac}, {"ogg", WriteFormat::Vorbis},
    {"oga", WriteFormat::Vorbis},  {"opus", WriteFormat::Opus}, {"m4a", WriteFormat::Aac},
    {"mp4", WriteFormat::Aac},
};

}  // namespace

std::string extensionOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

ReadBackend readBackendFor(const std::string& extension) {
    if (extension == "mp3") return ReadBackend::FfmpegFirst;
    for (const char* e : SNDFILE_EXTENSIONS) {
        if (extension == e) return ReadBackend::Sndfile;
    }
    return ReadBackend::Ffmpeg;
}

std::optional<WriteFormat> writeFormatFor(const std::string& extension) {
    for (const WriteRoute& r : WRITE_ROUTES) {
        if (extension == r.extension) return r.format;
    }
    return std::nullopt;
}

AudioDataType filterTypeFor(WriteFormat format) {
    // int32 holds 8, 16, 24 and 32-bit input exactly; lossy encoders take floats.
    switch (format) {
        case WriteFormat::Wav:
        case WriteFormat::Flac:
            return AUDIO_INT32;
        default:
            return AUDIO_SINGLE;
    }
}

#if defined(_WIN32)
std::wstring wideName(const std::string& path) {
    const std::u16string utf16 = tolv::i18n::to_ustring(path);
    return std::wstring(utf16.begin(), utf16.end());
}
#endif

void probeWritable(const std::string& path) {
#if defined(_WIN32)
    // The narrow calls take ANSI names on Windows; the wide one takes every name.
    const int fd = ::_wopen(wideName(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_NOINHERIT | _O_BINARY,
                            _S_IREAD | _S_IWRITE);
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
#endif
    if (fd < 0) {
        const int error = errno;
        throw pellorplugin::PluginError("FilePermissionDenied",
                                        "cannot create " + path + ": " + std::strerror(error));
    }
#if defined(_WIN32)
    ::_close(fd);
#else
    ::close(fd);
#endif
}

void removeFile(const std::string& path) {
#if defined(_WIN32)
    ::_wremove(wideName(path).c_str());
#else
    std::remove(path.c_str());
#endif
}

std::size_t checkedChannels(double channels, std::size_t formatMaximum) {
    if (!(channels >= 1.0) || channels != std::floor(channels) ||
        channels > static_cast<double>(formatMaximum)) {
        throw pellorplugin::PluginError("UnsupportedOutputChannels",
                                        "this format holds 1 to " + std::to_string(formatMaximum) +
                                            " channels");
    }
    return static_cast<std::size_t>(channels);
}

int checkedSampleRate(double rate) {
    if (!(rate >= 1.0) || rate != std::floor(rate) || rate > 2147483647.0) {
        throw pellorplugin::PluginError("UnsupportedSampleRate",
                                        "the sample rate must be a positive whole number");
    }
    return static_cast<int>(rate);
}

}  // namespace vmmaudiodevice
