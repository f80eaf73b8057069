// The device's own file calls: the probe that a file may be written, the
// removal of a failed one, the walk over an Ogg file's pages, and the wide
// names that Windows's calls take.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <system_error>
#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include "AudioBackend.hpp"
#include "tolv/i18n.hpp"

namespace vmmaudiodevice {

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
        throw pellorplugin::PluginError("FilePermissionDenied", "cannot create " + path + ": " + std::strerror(error));
    }
#if defined(_WIN32)
    ::_close(fd);
#else
    ::close(fd);
#endif
}

bool isChainedOgg(const std::string& path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    unsigned char page[27 + 255];
    std::uint64_t at = 0;
    std::uint32_t firstSerial = 0;
    bool ended = false;
    // Page header to page header; the bodies are skipped, not read.
    for (bool first = true;; first = false) {
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(reinterpret_cast<char*>(page), 27)) return false;
        if (std::memcmp(page, "OggS", 4) != 0 || page[4] != 0) return false;  // junk is the decoders' to judge
        std::uint32_t serial = 0;
        std::memcpy(&serial, page + 14, 4);
        if (first) firstSerial = serial;
        // A page after the first stream's last, or one of another stream.
        if (ended || serial != firstSerial) return true;
        const unsigned segments = page[26];
        if (!in.read(reinterpret_cast<char*>(page + 27), segments)) return false;
        std::uint64_t body = 0;
        for (unsigned i = 0; i < segments; ++i) body += page[27 + i];
        ended = (page[5] & 4) != 0;
        at += 27 + segments + body;
    }
}

void removeFile(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::u8path(path), ignored);
}

}  // namespace vmmaudiodevice
