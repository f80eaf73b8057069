/*
 * Copies piped inputs to temporary files and translates names both ways. The constructor fills one
 * list shared by the whole process; inputName() and asGiven() look names up in it until the
 * destructor empties it. They are therefore useful only while a PipedInputs object lives.
 */
#include "PipedInputs.hpp"

#include <tolv/filesystem.hpp>
#include <tolv/i18n.hpp>

#include "Support.hpp"

namespace vmm {

namespace {

struct Copy {
    std::string given;
    std::string copied;
    tolv::filesystem::spooled_file file;
};

// The tool runs one command on one thread: the copies of that command.
std::vector<Copy>& copies() {
    static std::vector<Copy> all;
    return all;
}

}  // namespace

PipedInputs::PipedInputs(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        bool seen = false;
        for (const Copy& c : copies()) seen = seen || c.given == path;
        // A pipe named twice is copied once, since a second pass would find its bytes already
        // consumed.
        if (seen || tolv::filesystem::kind_of(toU16(path)) != tolv::filesystem::file_kind::fifo) continue;
        Copy copy;
        copy.given = path;
        std::string reason;
        const std::u16string name = toU16(path);
        if (!copy.file.copy(name, tolv::filesystem::detail::extract_extension(name), reason)) {
            // A throwing constructor gets no destructor call, so earlier copies are dropped here.
            copies().clear();
            throw FileError("'" + path + "': the pipe could not be copied to the temporary folder: " + reason);
        }
        copy.copied = tolv::i18n::to_utf8(copy.file.path());
        copies().push_back(std::move(copy));
    }
}

PipedInputs::~PipedInputs() { copies().clear(); }

std::u16string inputName(const std::string& path) {
    for (const Copy& c : copies())
        if (c.given == path) return c.file.path();
    return toU16(path);
}

std::string asGiven(std::string text) {
    for (const Copy& c : copies()) {
        for (std::size_t at = text.find(c.copied); at != std::string::npos;
             at = text.find(c.copied, at + c.given.size()))
            text.replace(at, c.copied.size(), c.given);
    }
    return text;
}

}  // namespace vmm
