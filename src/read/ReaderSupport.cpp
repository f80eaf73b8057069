#include "read/ReaderSupport.hpp"

#include <boost/any.hpp>
#include <tolv/filesystem.hpp>
#include <tolv/i18n.hpp>

#include "core/ChannelHolder.hpp"
#include "vennet/Exceptions.hpp"

namespace vennet {
namespace multimedia {
namespace reader {

namespace {

// A device never ends and a folder has nothing to read: refused here,
// before any plug-in waits on one. A named pipe is copied at open.
bool requireReadable(const std::u16string& native, const std::u16string& name) {
    const tolv::filesystem::file_kind kind = tolv::filesystem::kind_of(native);
    if (kind == tolv::filesystem::file_kind::fifo) return true;
    if (kind != tolv::filesystem::file_kind::regular) {
        throw InputFileNotFoundException(tolv::i18n::to_utf8(name) + " is " + tolv::filesystem::describe(kind) +
                                         ", not a regular file or a pipe");
    }
    return false;
}

}  // namespace

InputSource::InputSource(const std::u16string& fileName) {
    // The native form serves only the test; the caller's own text is kept.
    const tolv::filesystem::basic_path testPath(tolv::filesystem::detail::make_native_form(fileName, true));
    // Windows tells a pipe ("\\.\pipe\x") by its name; asking whether it
    // exists would connect to it. Its open says whether it is there.
    if (tolv::filesystem::kind_of(testPath.native()) == tolv::filesystem::file_kind::fifo) {
        stream = true;
        found = fileName;
        native = testPath.native();
        return;
    }
    if (tolv::filesystem::exists(testPath)) {
        stream = requireReadable(testPath.native(), fileName);
        found = fileName;
        native = testPath.native();
        return;
    }

    // A name from another machine may still be found in the working directory.
    const std::u16string bareName = tolv::filesystem::detail::extract_filename(testPath.native());
    if (!tolv::filesystem::exists(bareName)) {
        throw InputFileNotFoundException(tolv::i18n::to_utf8(fileName) + ": no such file");
    }
    stream = requireReadable(bareName, bareName);
    found = bareName;
    native = bareName;
}

bool InputSource::prepare(ChannelHolder& holder) {
    if (!stream || spool.held()) return false;
    std::string reason;
    if (!spool.copy(native, tolv::filesystem::detail::extract_extension(native), reason)) {
        holder.throwOpenError(tolv::i18n::to_utf8(found) + ": the pipe could not be copied to the temporary folder: " +
                              reason);
    }
    holder.setOpenedName(tolv::i18n::to_utf8(spool.path()));
    return true;
}

void releaseInputRecord(void* record) noexcept {
    if (record == nullptr) return;
    auto* entries = static_cast<std::vector<boost::any>*>(record);
    try {
        if (!entries->empty()) {
            unsigned char* const* block = boost::any_cast<unsigned char*>(&(*entries)[0]);
            if (block != nullptr) delete[] *block;
        }
    } catch (...) {
    }
    try {
        delete entries;
    } catch (...) {
    }
}

void RecordList::releaseHeld() noexcept {
    for (std::size_t i = 0; i < items.size(); ++i) release(i);
    items.clear();
}

void* RecordList::take(std::size_t index) {
    void* const record = items.at(index);
    items[index] = nullptr;
    return record;
}

void RecordList::release(std::size_t index) noexcept {
    if (index >= items.size()) return;
    releaseInputRecord(items[index]);
    items[index] = nullptr;
}

}  // namespace reader
}  // namespace multimedia
}  // namespace vennet
