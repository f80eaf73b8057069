#include "PathRules.hpp"

#include "tolv/filesystem.hpp"

namespace tolv {
namespace filesystem {

bool exists(const basic_path& path) { return exists(path.native()); }

const char* describe(file_kind kind) {
    switch (kind) {
    case file_kind::none: return "nothing";
    case file_kind::regular: return "a regular file";
    case file_kind::directory: return "a folder";
    case file_kind::fifo: return "a named pipe";
    case file_kind::character_device: return "a character device";
    case file_kind::block_device: return "a block device";
    case file_kind::socket: return "a socket";
    case file_kind::other: return "not a regular file";
    }
    return "not a regular file";
}

namespace detail {
namespace {

// Index where the last element starts; never inside the root, so that the
// root of "/x" or "C:x" is never taken for part of a file name.
std::size_t filename_start(const std::u16string& path, std::size_t root) {
    std::size_t i = path.size();
    while (i > root && !is_separator(path[i - 1])) {
        --i;
    }
    return i;
}

}  // namespace

std::u16string extract_filename(const std::u16string& path) {
    return path.substr(filename_start(path, root_length(path)));
}

std::u16string extract_parent_path(const std::u16string& path) {
    const std::size_t root = root_length(path);
    if (path.size() <= root) {
        // Only a root (or nothing): there is no element to be the parent of.
        return std::u16string();
    }
    std::size_t end = filename_start(path, root);
    // "a//b" has the parent "a", but "/x" keeps its root "/" as the parent.
    while (end > root && is_separator(path[end - 1])) {
        --end;
    }
    return path.substr(0, end);
}

std::u16string extract_extension(const std::u16string& path) {
    const std::u16string name = extract_filename(path);
    if (name == u"." || name == u"..") {
        return std::u16string();
    }
    const std::size_t dot = name.rfind(u'.');
    // A leading dot names a hidden file (".profile"), not an extension.
    if (dot == std::u16string::npos || dot == 0) {
        return std::u16string();
    }
    return name.substr(dot + 1);
}

}  // namespace detail
}  // namespace filesystem
}  // namespace tolv
