// Converter of the test plug-ins: the audio and video record layouts of
// plugins/README.md, with the same release rule as the library's readers.
#include <cstring>
#include <memory>
#include <unordered_map>

#include "TestRecords.hpp"

namespace testplugins {
namespace {

class TestConverter final : public pellorplugin::ConverterBase {
public:
    TestConverter() : ConverterBase("test:converter", "Unexpected") {}

    std::size_t units(const Record& record) const noexcept override { return unitsOf(record); }

    std::size_t bytes(const Record& record) const noexcept override {
        std::size_t size = 0;
        try {
            if (!blockBytes(record, size)) return 0;
        } catch (...) {
            return 0;
        }
        return size;
    }

protected:
    void doRelease(Record* record) override {
        cut_.erase(record);
        releaseRecord(record);
    }

    // Only audio input records split. As in the shipped converter, the rest
    // stays in its block, behind the bytes handed out, until the framework
    // detaches it: a record handed over without that shows the wrong bytes.
    Record* doSplit(Record& record, std::size_t units) override {
        if (layoutOf(record) != Layout::Audio) return nullptr;
        const std::size_t total = *entry<std::size_t>(record, 1);
        if (units == 0 || units >= total) return nullptr;
        std::size_t bytes = 0;
        if (!blockBytes(record, bytes)) return nullptr;
        const std::size_t frameBytes = bytes / total;
        unsigned char* block = *entry<unsigned char*>(record, 0);
        if (block == nullptr) return nullptr;

        std::size_t& taken = cut_[&record];
        auto head = std::make_unique<Record>(record);
        (*head)[0] = copyBytes(block + taken, units * frameBytes);
        (*head)[1] = units;
        taken += units * frameBytes;
        record[1] = total - units;
        return head.release();
    }

    void doDetach(Record& record) override {
        const auto it = cut_.find(&record);
        if (it == cut_.end()) return;
        std::size_t bytes = 0;
        if (blockBytes(record, bytes) && bytes != 0) {
            unsigned char* block = *entry<unsigned char*>(record, 0);
            std::memmove(block, block + it->second, bytes);
        }
        cut_.erase(it);
    }

    Record* doCopy(const Record& borrowed) override { return copyRecord(borrowed); }

private:
    std::unordered_map<const Record*, std::size_t> cut_;  // bytes of the block handed out
};

}  // namespace
}  // namespace testplugins

PELLORPLUGIN_DEFINE(pellorplugin::PluginKind::Converter, "test_converter", testplugins::TestConverter)
