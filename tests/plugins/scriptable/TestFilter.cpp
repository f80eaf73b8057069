// Filter of the test plug-ins: passes each record on as an owned copy,
// optionally transforming the data bytes, logs what it was told and fails
// where a test asks it to (see README.md).
#include <cstdlib>
#include <functional>
#include <fstream>
#include <mutex>
#include <sstream>

#include "TestRecords.hpp"

namespace testplugins {
namespace {

// Copies each record, changes the data bytes of the copy if a transform is set, and logs the calls
// that configure, open and process. Configuration reads the log path, the failure to stage and the
// transform; the later calls act on what it stored, so it has to come first. A staged failure
// stores its own identifier before throwing, and errorIdentifier prefers that one to the base
// class's. Text options are accepted as UTF-16 or as plain strings, and a missing one counts as
// empty.
std::string textOption(const OptionMap& options, const std::string& key) {
    if (auto v = pellorplugin::findOption<std::u16string>(options, key)) return toUtf8(*v);
    if (auto v = pellorplugin::findOption<std::string>(options, key)) return *v;
    return {};
}

// A variable that is set but empty counts as unset, so the fallback is used.
std::string envOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

// Changes the data in place, either as one block or as up to three planes, skipping null planes.
// It writes through pointers to const bytes, so it may be given only a record whose memory the
// caller owns, such as the copy made in doProcess.
void forEachByte(Record& record, const std::function<unsigned char(unsigned char)>& f) {
    std::size_t bytes = 0;
    if (blockBytes(record, bytes)) {
        unsigned char* data = *entry<unsigned char*>(record, 0);
        for (std::size_t i = 0; i < bytes; ++i) data[i] = f(data[i]);
        return;
    }
    std::size_t sizes[3];
    if (planeBytes(record, sizes)) {
        const Planes& planes = *entry<Planes>(record, 0);
        for (std::size_t p = 0; p < planes.size() && p < 3; ++p) {
            auto* data = const_cast<unsigned char*>(planes[p]);
            for (std::size_t i = 0; data != nullptr && i < sizes[p]; ++i) data[i] = f(data[i]);
        }
    }
}

class TestFilter final : public pellorplugin::FilterBase {
public:
    TestFilter() : FilterBase("test:filter", "FilterFailed") {}

protected:
    // The environment variables win over the options. The log path is set before the first log
    // call, and the staged failure comes last, so a configure that is made to fail is still
    // logged.
    void doConfigure(const OptionMap& options) override {
        failedIdentifier_.clear();
        tag_ = textOption(options, "Tag");
        if (tag_.empty()) tag_ = "-";
        logPath_ = envOr("TEST_FILTER_LOG", textOption(options, "LogFile"));
        parseFail(envOr("TEST_FILTER_FAIL", textOption(options, "Fail")));
        parseTransform(textOption(options, "Transform"));
        log(describeOptions("configure " + tag_, options));
        failIf("configure");
    }

    void doOpen(const OptionMap& options) override {
        failedIdentifier_.clear();
        log(describeOptions("open " + tag_, options));
        failIf("open");
    }

    Record* doProcess(const Record& input, std::size_t units) override {
        failedIdentifier_.clear();
        ++processed_;
        log("process " + tag_ + " " + std::to_string(processed_) + " " + std::to_string(units) + "\n");
        // The record is counted and logged before this check, and no copy has been made yet. Open
        // does not reset the count, so it runs on across openings.
        if (failWhere_ == "process" && processed_ == failAt_) fail();
        std::unique_ptr<Record, void (*)(Record*)> output(copyRecord(input), &releaseRecord);
        if (addend_ != 0 || factor_ != 1) {
            const unsigned add = addend_, mul = factor_;
            forEachByte(*output, [add, mul](unsigned char b) {
                // The cast keeps the low 8 bits: with "add 10" a byte of 250 becomes 260 and is
                // stored as 4.
                return static_cast<unsigned char>(b * mul + add);
            });
        }
        return output.release();
    }

    void doRelease(Record* record) override { releaseRecord(record); }

private:
    // Reads "<where> [<n>] [<identifier>]", with the number only after "process". "process 2
    // my:id" fails the second record with the identifier "my:id", while "open" alone gets the
    // default identifier.
    void parseFail(const std::string& spec) {
        std::istringstream in(spec);
        in >> failWhere_;
        if (failWhere_ == "process") in >> failAt_;
        in >> failIdentifier_;
        if (failIdentifier_.empty()) failIdentifier_ = "test:filter:FilterFailed";
    }

    void parseTransform(const std::string& spec) {
        std::istringstream in(spec);
        std::string op;
        unsigned value = 0;
        if (!(in >> op)) return;
        if (!(in >> value) || (op != "add" && op != "mul"))
            throw pellorplugin::PluginError("BadOption", "Transform must be 'add <n>' or 'mul <n>': " + spec);
        (op == "add" ? addend_ : factor_) = value;
    }

    void failIf(const char* where) {
        if (failWhere_ == where) fail();
    }

    [[noreturn]] void fail() {
        failedIdentifier_ = failIdentifier_;
        throw pellorplugin::PluginError("FilterFailed", "test filter asked to fail at " + failWhere_);
    }

    void log(const std::string& text) {
        if (logPath_.empty()) return;
        // Several filters of one process may share the log file.
        static std::mutex mutex;
        std::lock_guard<std::mutex> lock(mutex);
        // The temporary stream is closed at the end of this statement, while the lock is still
        // held, so the text is in the file before another filter writes.
        std::ofstream(logPath_, std::ios::app) << text;
    }

public:
    // The staged identifier is reported whole. It is cleared at the start of configure, open and
    // process, so a later failure of another kind shows the base class's identifier.
    const char* errorIdentifier() const noexcept override {
        return failedIdentifier_.empty() ? FilterBase::errorIdentifier() : failedIdentifier_.c_str();
    }

private:
    std::string tag_ = "-";
    std::string logPath_;
    std::string failWhere_;
    std::string failIdentifier_;
    std::string failedIdentifier_;
    std::size_t failAt_ = 0;
    std::size_t processed_ = 0;
    unsigned addend_ = 0;
    unsigned factor_ = 1;
};

}  // namespace
}  // namespace testplugins

PELLORPLUGIN_DEFINE(pellorplugin::PluginKind::Filter, "test_filter", testplugins::TestFilter)
