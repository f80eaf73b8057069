#include "read/ReaderSupport.hpp"

#include <boost/any.hpp>
#include <tolv/filesystem.hpp>
#include <tolv/i18n.hpp>

#include "vennet/Exceptions.hpp"

namespace vennet {
namespace multimedia {
namespace reader {

namespace {

// A named pipe blocks the open without end, a device never ends, a folder
// has nothing to read: refused here, before any plug-in waits on one.
const std::u16string& requireRegular(const std::u16string& native, const std::u16string& name) {
    const tolv::filesystem::file_kind kind = tolv::filesystem::kind_of(native);
    if (kind != tolv::filesystem::file_kind::regular) {
        throw InputFileNotFoundException(tolv::i18n::to_utf8(name) + " is " + tolv::filesystem::describe(kind) +
                                         ", not a regular file");
    }
    return name;
}

}  // namespace

std::u16string findInputFile(const std::u16string& fileName) {
    // The native form serves only the test; the caller's own text is kept.
    const tolv::filesystem::basic_path testPath(tolv::filesystem::detail::make_native_form(fileName, true));
    if (tolv::filesystem::exists(testPath)) return requireRegular(testPath.native(), fileName);

    // A name from another machine may still be found in the working directory.
    const std::u16string bareName = tolv::filesystem::detail::extract_filename(testPath.native());
    if (!tolv::filesystem::exists(bareName)) {
        throw InputFileNotFoundException(tolv::i18n::to_utf8(fileName) + ": no such file");
    }
    return requireRegular(bareName, bareName);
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
