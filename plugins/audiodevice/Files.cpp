// The device's own file calls: the probe that a file may be written, the
// removal of a failed one, and the wide names that Windows's calls take.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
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

void removeFile(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::u8path(path), ignored);
}

}  // namespace vmmaudiodevice
