#include <sys/stat.h>

#include <string>

#include "PathRules.hpp"
#include "tolv/filesystem.hpp"
#include "tolv/i18n.hpp"

namespace tolv {
namespace filesystem {

bool exists(const std::u16string& path) {
    // A NUL would end the name early for stat(), which would then test some
    // other file; such text names nothing.
    if (path.empty() || path.find(u'\0') != std::u16string::npos) {
        return false;
    }
    try {
        std::string onDisk;
        // Strict: a lone surrogate must not turn into U+FFFD and match a file
        // whose name really holds U+FFFD.
        if (!i18n::to_utf8_strict(path, onDisk)) {
            return false;
        }
        struct stat info;
        return ::stat(onDisk.c_str(), &info) == 0;
    } catch (...) {
        return false;
    }
}

file_kind kind_of(const std::u16string& path) {
    if (path.empty() || path.find(u'\0') != std::u16string::npos) return file_kind::none;
    try {
        std::string onDisk;
        if (!i18n::to_utf8_strict(path, onDisk)) return file_kind::none;
        struct stat info;
        if (::stat(onDisk.c_str(), &info) != 0) return file_kind::none;
        if (S_ISREG(info.st_mode)) return file_kind::regular;
        if (S_ISDIR(info.st_mode)) return file_kind::directory;
        if (S_ISFIFO(info.st_mode)) return file_kind::fifo;
        if (S_ISCHR(info.st_mode)) return file_kind::character_device;
        if (S_ISBLK(info.st_mode)) return file_kind::block_device;
        if (S_ISSOCK(info.st_mode)) return file_kind::socket;
        return file_kind::other;
    } catch (...) {
        return file_kind::none;
    }
}

namespace detail {

bool is_separator(char16_t c) { return c == u'/'; }

std::size_t root_length(const std::u16string& path) {
    return !path.empty() && path[0] == u'/' ? 1 : 0;
}

std::u16string make_native_form(const std::u16string& path, bool normalize) {
    if (!normalize) {
        return path;
    }
    std::u16string native;
    native.reserve(path.size());
    for (char16_t c : path) {
        const bool separator = c == u'/' || c == u'\\';
        if (!separator) {
            native.push_back(c);
        } else if (native.empty() || native.back() != u'/') {
            native.push_back(u'/');
        }
    }
    return native;
}

}  // namespace detail
}  // namespace filesystem
}  // namespace tolv
