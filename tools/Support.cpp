/*
 * Locates the plug-in folder, converts shell strings to UTF-16 and tests paths through stat.
 * findPlugins yields a Plugins object, which only joins names onto its folder and does not check
 * that a plug-in file exists. The stat tests follow symbolic links and return false on failure, so
 * a path that may not be examined looks the same as a missing one.
 */
#include "Support.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <utility>

namespace vmm {

namespace {

bool isDirectory(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string executableFolder() {
    std::string buffer(4096, '\0');
    // readlink adds no terminator, so the returned length decides where the path ends.
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return {};
    buffer.resize(static_cast<std::size_t>(length));
    auto slash = buffer.rfind('/');
    return slash == std::string::npos ? std::string(".") : buffer.substr(0, slash);
}

}  // namespace

Plugins::Plugins(std::string folder) : dir(std::move(folder)) {}

std::string Plugins::path(const char* name) const {
    return dir + "/" + name + VMM_PLUGIN_SUFFIX;
}

Plugins findPlugins(const CommandLine& line) {
    // A folder named by option or environment is binding: if it is missing the command fails
    // instead of falling back to the next choice.
    if (auto option = line.text("plugin-dir")) {
        if (!isDirectory(*option)) throw FileError("plug-in folder '" + *option + "' not found");
        return Plugins(*option);
    }
    // A variable that is set but empty counts as unset.
    if (const char* env = std::getenv("VMM_PLUGIN_DIR"); env && *env) {
        if (!isDirectory(env))
            throw FileError(std::string("plug-in folder '") + env + "' (VMM_PLUGIN_DIR) not found");
        return Plugins(env);
    }
    // Installed: <prefix>/bin/vmm next to <prefix>/lib/.../plugins. In the
    // build tree that folder does not exist and the build's own is used.
    std::string installed = executableFolder() + "/" + VMM_PLUGIN_RELATIVE_DIR;
    if (isDirectory(installed)) return Plugins(installed);
    if (isDirectory(VMM_PLUGIN_BUILD_DIR)) return Plugins(VMM_PLUGIN_BUILD_DIR);
    // With neither folder present the installed path is returned unchecked.
    return Plugins(installed);
}

std::u16string toU16(const std::string& utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char lead = static_cast<unsigned char>(utf8[i]);
        std::size_t extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        // The mask keeps the payload bits of the lead byte. For E2 82 AC extra is 2, the mask 0x0F
        // leaves 2, and the two following bytes extend it to 0x82 and then 0x20AC.
        char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        bool valid = lead < 0x80 || extra > 0;
        for (std::size_t k = 1; valid && k <= extra; ++k) {
            // Past the end of the string a zero stands in, which fails the continuation test, so a
            // truncated sequence is treated as invalid.
            unsigned char next = i + k < utf8.size() ? static_cast<unsigned char>(utf8[i + k]) : 0;
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        if (!valid) {
            // Not UTF-8: keep the byte as Latin-1 rather than dropping it.
            out.push_back(lead);
            ++i;
            continue;
        }
        i += extra + 1;
        if (code >= 0x10000) {
            // Splits into a surrogate pair: U+1F600 leaves 0xF600, giving D83D and DE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

std::string extensionOf(const std::string& path) {
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    // A dot before the last slash belongs to a folder, so "a.b/file" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool parentFolderExists(const std::string& path) {
    auto slash = path.rfind('/');
    // A bare name lies in the current folder, which is taken to exist.
    if (slash == std::string::npos) return true;
    return isDirectory(slash == 0 ? std::string("/") : path.substr(0, slash));
}

bool fileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool isRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    // Device and inode together identify a file; inode numbers alone repeat across file systems.
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

void expectPositional(const CommandLine& line, std::size_t wanted, const char* what) {
    if (line.positional.size() != wanted)
        throw UsageError(std::string("expects ") + what + ", got " +
                         std::to_string(line.positional.size()) + " argument(s)");
}

}  // namespace vmm
