#if defined(_WIN32)
#include <windows.h>

#include <string>

#include "PathRules.hpp"
#include "tolv/filesystem.hpp"

namespace tolv {
namespace filesystem {

bool exists(const std::u16string& path) {
    // A NUL would end the name early and test some other file.
    if (path.empty() || path.find(u'\0') != std::u16string::npos) {
        return false;
    }
    try {
        // Windows names are UTF-16 already and are used as they are.
        const std::wstring name(path.begin(), path.end());
        return ::GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
    } catch (...) {
        return false;
    }
}

file_kind kind_of(const std::u16string& path) {
    if (path.empty() || path.find(u'\0') != std::u16string::npos) return file_kind::none;
    try {
        // "\\.\pipe\x", "\\.\COM1": the device namespace holds no files.
        // Opening one to ask would connect to the pipe, so the name decides.
        if (path.size() >= 4 && detail::is_separator(path[0]) && detail::is_separator(path[1]) && path[2] == u'.' &&
            detail::is_separator(path[3])) {
            const std::u16string rest = path.substr(4);
            return rest.size() >= 5 && (rest[0] == u'p' || rest[0] == u'P') && detail::is_separator(rest[4])
                       ? file_kind::fifo
                       : file_kind::character_device;
        }
        const std::wstring name(path.begin(), path.end());
        const DWORD attributes = ::GetFileAttributesW(name.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return file_kind::none;
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return file_kind::directory;
        // The reserved names (NUL, CON, COM1 ...) are devices in every folder.
        std::u16string base = detail::extract_filename(detail::make_native_form(path, false));
        const std::size_t dot = base.find(u'.');
        if (dot != std::u16string::npos) base.resize(dot);
        for (char16_t& c : base)
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        static const char16_t* const reserved[] = {u"NUL", u"CON", u"AUX", u"PRN", u"CONIN$", u"CONOUT$"};
        for (const char16_t* r : reserved)
            if (base == r) return file_kind::character_device;
        if (base.size() == 4 && (base.compare(0, 3, u"COM") == 0 || base.compare(0, 3, u"LPT") == 0) &&
            base[3] >= u'1' && base[3] <= u'9')
            return file_kind::character_device;
        return file_kind::regular;
    } catch (...) {
        return file_kind::none;
    }
}

namespace detail {

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

std::size_t root_length(const std::u16string& path) {
    const bool drive = path.size() >= 2 && path[1] == u':' &&
                       ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
    if (drive) {
        return path.size() >= 3 && is_separator(path[2]) ? 3 : 2;
    }
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        // "\\server\share\" is one root.
        std::size_t end = path.find_first_of(u"\\/", 2);
        if (end != std::u16string::npos) {
            end = path.find_first_of(u"\\/", end + 1);
        }
        return end == std::u16string::npos ? path.size() : end + 1;
    }
    return !path.empty() && is_separator(path[0]) ? 1 : 0;
}

std::u16string make_native_form(const std::u16string& path, bool normalize) {
    std::u16string native;
    native.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char16_t c = path[i];
        if (!is_separator(c)) {
            native.push_back(c);
            continue;
        }
        // The leading pair of a UNC name is not a repeated separator.
        const bool repeated = normalize && i >= 2 && !native.empty() && native.back() == u'\\';
        if (!repeated) {
            native.push_back(u'\\');
        }
    }
    return native;
}

}  // namespace detail
}  // namespace filesystem
}  // namespace tolv
#endif
