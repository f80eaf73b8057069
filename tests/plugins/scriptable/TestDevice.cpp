// Scriptable device of the test plug-ins. Reading, it delivers what the
// script in the file it is asked to open says; writing, it logs every option
// map and record it receives. The script and log formats are in README.md.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestRecords.hpp"

namespace testplugins {
namespace {

using pellorplugin::Direction;

// Plays a device from a text script. Init parses the script into a Script, and reading, produce
// walks its steps from the current position until one yields a record, an error or the end of the
// data. Writing, consume logs the record, writes its bytes to the output file and then applies any
// scripted delay or failure. Inner code reports failure by throwing, and guarded turns that into a
// false return with a stored identifier and message. Init must come first because it sets the
// direction, the file name and the script; open then rewinds the counters.
const char* const COMPONENT = "test:device";

/** A failure whose identifier is used as it stands (scripts name the whole identifier). */
struct DeviceFailure {
    std::string identifier;
    std::string message;
};

// Puts the component name before the key, so "NoFileName" becomes "test:device:NoFileName".
// DeviceFailure does not derive from std::exception, so handlers for standard exceptions let it
// pass.
[[noreturn]] void fail(const std::string& key, const std::string& message) {
    throw DeviceFailure{std::string(COMPONENT) + ":" + key, message};
}

// The defaults describe a ramp from 0, which is what a script gets when it names no content.
struct Content {
    bool fill = false;
    unsigned value = 0;  // the fill byte, or the first byte of the ramp
};

// One record entry as parsed, before any memory is allocated for it. The kind decides which fields
// count: bytes and content for Block, real for Double, text for String, none for NullBlock and
// Empty, and number for the rest.
struct EntrySpec {
    enum class Kind { Block, NullBlock, Size, Int, Double, AudioType, VideoType, FourCC, String, Empty };
    Kind kind = Kind::Empty;
    std::size_t bytes = 0;
    Content content;
    long long number = 0;
    double real = 0;
    std::string text;
};

EntrySpec numberSpec(EntrySpec::Kind kind, long long number) {
    EntrySpec spec;
    spec.kind = kind;
    spec.number = number;
    return spec;
}

// One step of the script. Record uses entries, Pause and Stall use ms, and Error, Property and
// Custom use identifier and text; repeat applies whatever the kind.
struct Directive {
    enum class Kind { Record, Pause, Stall, Error, Hang, End, Property, Custom };
    Kind kind = Kind::End;
    // How often the step is played before the next one. A count of 0 still plays it once, because
    // doProduce compares after counting.
    std::size_t repeat = 1;
    std::vector<EntrySpec> entries;
    unsigned ms = 0;
    std::string identifier;
    std::string text;
};

struct ScriptError {
    std::string identifier;
    std::string message;
    // Records are counted from 1 after each open, so the default 0 matches no record.
    std::size_t atRecord = 0;  // writing: fail when consuming this record (1-based)
};

struct Script {
    std::vector<Directive> steps;  // reading: what produce delivers, in order
    // A null pointer here asks for a null result, which differs from a boost::any that holds no
    // value.
    std::vector<std::pair<std::string, std::unique_ptr<boost::any>>> results;
    // Null means that this point does not fail. A later error line for the same place replaces the
    // earlier one.
    std::unique_ptr<ScriptError> atInit, atOpen, atClose, atRecord;
    unsigned pausePerRecord = 0;  // writing
    bool onCaller = false;        // reading: the device says it produces without waiting
    bool eitherThread = false;    // reading: the device says it may produce on either thread
    bool reuse = false;           // reading: records given back are filled again
};

// Skips leading white space and takes what is left of the line, inner spaces included. With
// nothing left it gives an empty string, which parseError relies on to choose its default message.
std::string restOf(std::istringstream& in) {
    std::string rest;
    std::getline(in >> std::ws, rest);
    return rest;
}

// Reads the optional tail of a block: nothing, "fill <byte>" or "ramp [start]". The byte after
// fill is required, while a ramp without a number starts at 0.
Content parseContent(std::istringstream& in, std::size_t line) {
    Content content;
    std::string word;
    if (!(in >> word)) return content;
    if (word == "fill") {
        content.fill = true;
        if (!(in >> content.value)) fail("ScriptInvalid", "line " + std::to_string(line) + ": fill needs a byte");
    } else if (word == "ramp") {
        in >> content.value;
    } else {
        fail("ScriptInvalid", "line " + std::to_string(line) + ": expected fill or ramp, got " + word);
    }
    return content;
}

// Splits a token at its first colon into kind and value, so a string value may hold further colons
// but no white space, since the caller cuts tokens there. For example "block:8:fill:7" gives the
// kind "block", 8 bytes and the content "fill 7".
EntrySpec parseEntry(const std::string& token, std::size_t line) {
    EntrySpec spec;
    const auto colon = token.find(':');
    const std::string kind = token.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : token.substr(colon + 1);
    try {
        if (kind == "block") {
            spec.kind = EntrySpec::Kind::Block;
            std::istringstream in(value);
            std::string bytes;
            std::getline(in, bytes, ':');
            spec.bytes = std::stoull(bytes);
            std::string rest;
            std::getline(in, rest);
            // parseContent reads words separated by spaces, so the remaining colons are turned
            // into spaces first.
            for (char& c : rest)
                if (c == ':') c = ' ';
            std::istringstream contentIn(rest);
            spec.content = parseContent(contentIn, line);
        } else if (kind == "nullblock") {
            spec.kind = EntrySpec::Kind::NullBlock;
        } else if (kind == "size") {
            spec.kind = EntrySpec::Kind::Size;
            spec.number = std::stoll(value);
        } else if (kind == "int") {
            spec.kind = EntrySpec::Kind::Int;
            spec.number = std::stoll(value);
        } else if (kind == "double") {
            spec.kind = EntrySpec::Kind::Double;
            spec.real = std::stod(value);
        } else if (kind == "audiotype") {
            spec.kind = EntrySpec::Kind::AudioType;
            spec.number = std::stoll(value);
        } else if (kind == "videotype") {
            spec.kind = EntrySpec::Kind::VideoType;
            spec.number = std::stoll(value);
        } else if (kind == "fourcc") {
            spec.kind = EntrySpec::Kind::FourCC;
            spec.number = std::stoll(value);
        } else if (kind == "string") {
            spec.kind = EntrySpec::Kind::String;
            spec.text = value;
        } else if (kind == "empty") {
            spec.kind = EntrySpec::Kind::Empty;
        } else {
            fail("ScriptInvalid", "line " + std::to_string(line) + ": unknown entry kind " + kind);
        }
    } catch (const std::logic_error&) {
        // The number conversions throw std::invalid_argument or std::out_of_range, both logic
        // errors, and are reported here with the line number. The failure for an unknown kind is a
        // DeviceFailure and passes this handler unchanged.
        fail("ScriptInvalid", "line " + std::to_string(line) + ": bad entry value in " + token);
    }
    return spec;
}

std::size_t sampleSize(long long type) {
    std::size_t size = 0;
    // A type outside the table still gets a block (one byte per element), so
    // that the reader's own checks, not a crash, meet it.
    return vennet::multimedia::findAudioSampleSize(static_cast<std::int32_t>(type), size) ? size : 1;
}

// Like sampleSize, but a type that is found with a size of 0 also counts as one byte per element,
// so the block does not shrink to nothing.
std::size_t elementSize(long long type) {
    std::size_t size = 0;
    return vennet::multimedia::findVideoElementSize(static_cast<std::int32_t>(type), size) && size != 0 ? size : 1;
}

// Parses "<identifier> [where] [message]". "X at-record 3 disk full" fails at the third record
// with the message "disk full"; in "X disk full" the second word is no place, so where stays "now"
// and the whole rest is the message. The caller must check for an empty identifier.
std::unique_ptr<ScriptError> parseError(std::istringstream& in, std::string& where) {
    auto error = std::make_unique<ScriptError>();
    in >> error->identifier;
    std::streampos mark = in.tellg();
    std::string word;
    where = "now";
    if (in >> word && (word == "at-init" || word == "at-open" || word == "at-close" || word == "now" ||
                       word == "at-record")) {
        where = word;
        if (word == "at-record") in >> error->atRecord;
    } else {
        // The word belongs to the message, so reading goes back to just after the identifier. The
        // state is cleared first because a failed read would otherwise block the seek.
        in.clear();
        in.seekg(mark);
    }
    error->message = restOf(in);
    if (error->message.empty()) error->message = "scripted failure";
    return error;
}

// Handles one line at a time and skips blank lines and those whose first word starts with '#'.
// Directives that happen in sequence become steps, while results, placed errors and the flags are
// stored in the Script itself, so their position among the steps does not matter. The first bad
// line throws, and no partial script is returned.
Script parseScript(std::istream& file) {
    Script script;
    std::string text;
    std::size_t line = 0;
    while (std::getline(file, text)) {
        ++line;
        std::istringstream in(text);
        std::string word;
        if (!(in >> word) || word[0] == '#') continue;
        Directive step;
        if (word == "repeat") {
            // Reads the count and then overwrites word with the directive that follows, so the
            // chain below handles it like an unrepeated one.
            if (!(in >> step.repeat >> word))
                fail("ScriptInvalid", "line " + std::to_string(line) + ": repeat <count> <directive>");
        }
        // Does not return, since fail throws; the code after each check can rely on its values
        // having been read.
        const auto bad = [&](const std::string& what) {
            fail("ScriptInvalid", "line " + std::to_string(line) + ": " + what);
        };
        if (word == "record") {
            std::string medium;
            in >> medium;
            step.kind = Directive::Kind::Record;
            if (medium == "audio") {
                long long n = 0, channels = 0, type = 0;
                // Negative counts are refused here because the conversion to std::size_t below
                // would turn them into huge sizes.
                if (!(in >> n >> channels >> type) || n < 0 || channels < 0)
                    bad("record audio <samplesPerChannel> <channels> <type>");
                EntrySpec block;
                block.kind = EntrySpec::Kind::Block;
                // Samples per channel times channels times bytes per sample: 4 samples on 2
                // channels of a 2-byte type need 4 * 2 * 2 = 16 bytes.
                block.bytes = static_cast<std::size_t>(n * channels) * sampleSize(type);
                block.content = parseContent(in, line);
                step.entries = {block, numberSpec(EntrySpec::Kind::Size, n), numberSpec(EntrySpec::Kind::Size, channels),
                                 numberSpec(EntrySpec::Kind::AudioType, type)};
            } else if (medium == "video") {
                long long h = 0, w = 0, bands = 0, type = 0;
                if (!(in >> h >> w >> bands >> type) || h < 0 || w < 0 || bands < 0)
                    bad("record video <height> <width> <bands> <type>");
                EntrySpec block;
                block.kind = EntrySpec::Kind::Block;
                // Height times width times bands times element size, so a 2 by 3 image with 3
                // bands of 1-byte elements takes 18 bytes.
                block.bytes = static_cast<std::size_t>(h * w * bands) * elementSize(type);
                block.content = parseContent(in, line);
                step.entries = {block, numberSpec(EntrySpec::Kind::Size, h), numberSpec(EntrySpec::Kind::Size, w),
                                 numberSpec(EntrySpec::Kind::Size, bands), numberSpec(EntrySpec::Kind::VideoType, type)};
            } else if (medium == "entries") {
                // Entries are taken in the order given and not checked against any layout, so a
                // script can describe records that fit none.
                std::string token;
                while (in >> token) step.entries.push_back(parseEntry(token, line));
            } else {
                bad("record audio|video|entries ...");
            }
            script.steps.push_back(std::move(step));
        } else if (word == "pause") {
            if (!(in >> step.ms)) bad("pause <ms>");
            step.kind = Directive::Kind::Pause;
            script.steps.push_back(step);
            // One line serves both directions: the step above delays reading at its place, while
            // this value delays writing after each record. With several pause lines the last one
            // decides for writing.
            script.pausePerRecord = step.ms;
        } else if (word == "stall") {
            if (!(in >> step.ms)) bad("stall <ms>");
            step.kind = Directive::Kind::Stall;
            script.steps.push_back(step);
        } else if (word == "error") {
            std::string where;
            auto error = parseError(in, where);
            if (error->identifier.empty()) bad("error <identifier> [where] [message]");
            // Errors with a place are kept outside the steps, so a repeat count has no effect on
            // them. Only "now" becomes a step and fails when produce reaches it.
            if (where == "at-init") {
                script.atInit = std::move(error);
            } else if (where == "at-open") {
                script.atOpen = std::move(error);
            } else if (where == "at-close") {
                script.atClose = std::move(error);
            } else if (where == "at-record") {
                script.atRecord = std::move(error);
            } else {
                step.kind = Directive::Kind::Error;
                step.identifier = error->identifier;
                step.text = error->message;
                script.steps.push_back(step);
            }
        } else if (word == "hang") {
            step.kind = Directive::Kind::Hang;
            script.steps.push_back(step);
        } else if (word == "on-caller") {
            script.onCaller = true;
        } else if (word == "either-thread") {
            script.eitherThread = true;
        } else if (word == "reuse") {
            script.reuse = true;
        } else if (word == "end") {
            step.kind = Directive::Kind::End;
            script.steps.push_back(step);
        } else if (word == "property" || word == "custom") {
            step.kind = word == "property" ? Directive::Kind::Property : Directive::Kind::Custom;
            if (!(in >> step.identifier)) bad(word + " <identifier> [text]");
            step.text = restOf(in);
            script.steps.push_back(step);
        } else if (word == "result") {
            std::string key, type;
            if (!(in >> key >> type)) bad("result <key> <type> [value]");
            std::unique_ptr<boost::any> value;
            if (type == "double") {
                double d = 0;
                if (!(in >> d)) bad("result <key> double <number>");
                value = std::make_unique<boost::any>(d);
            } else if (type == "string") {
                // Text results differ by type: "string" is stored as std::u16string, "u8string" as
                // std::string with its bytes unchanged.
                value = std::make_unique<boost::any>(boost::locale::conv::utf_to_utf<char16_t>(restOf(in)));
            } else if (type == "u8string") {
                value = std::make_unique<boost::any>(restOf(in));
            } else if (type == "bool") {
                std::string b;
                in >> b;
                if (b != "true" && b != "false") bad("result <key> bool true|false");
                value = std::make_unique<boost::any>(b == "true");
            } else if (type == "empty") {
                value = std::make_unique<boost::any>();
            } else if (type != "null") {
                bad("result type must be double, string, u8string, bool, empty or null");
            }
            script.results.emplace_back(key, std::move(value));
        } else {
            bad("unknown directive " + word);
        }
    }
    return script;
}

// A ramp counts up from its start and wraps with the byte: a start of 254 over 4 bytes gives 254,
// 255, 0, 1.
void fillBlock(unsigned char* block, std::size_t bytes, const Content& content) {
    for (std::size_t i = 0; i < bytes; ++i)
        block[i] = static_cast<unsigned char>(content.fill ? content.value : content.value + i);
}

// Builds a new record that the caller owns. Until it is returned it is held with releaseRecord as
// the deleter, so an exception halfway also frees the entries already added. The casts fix the
// stored type of each entry: "size" stores std::size_t and "int" stores int, which are different
// types to a reader.
Record* makeRecord(const std::vector<EntrySpec>& specs) {
    std::unique_ptr<Record, void (*)(Record*)> record(new Record(), &releaseRecord);
    for (const EntrySpec& spec : specs) {
        switch (spec.kind) {
        case EntrySpec::Kind::Block: {
            // Only entry 0 is ever released, so a block elsewhere must not leak.
            if (!record->empty()) {
                record->push_back(static_cast<unsigned char*>(nullptr));
                break;
            }
            // A block of 0 bytes still gets one byte of storage, while fillBlock is given the
            // scripted size and writes nothing.
            auto* block = new unsigned char[spec.bytes == 0 ? 1 : spec.bytes];
            record->push_back(block);
            fillBlock(block, spec.bytes, spec.content);
            break;
        }
        case EntrySpec::Kind::NullBlock: record->push_back(static_cast<unsigned char*>(nullptr)); break;
        case EntrySpec::Kind::Size: record->push_back(static_cast<std::size_t>(spec.number)); break;
        case EntrySpec::Kind::Int: record->push_back(static_cast<int>(spec.number)); break;
        case EntrySpec::Kind::Double: record->push_back(spec.real); break;
        case EntrySpec::Kind::AudioType: record->push_back(static_cast<AudioDataType>(spec.number)); break;
        case EntrySpec::Kind::VideoType: record->push_back(static_cast<VideoDataType>(spec.number)); break;
        case EntrySpec::Kind::FourCC: record->push_back(static_cast<FourCCType>(spec.number)); break;
        case EntrySpec::Kind::String: record->push_back(spec.text); break;
        case EntrySpec::Kind::Empty: record->push_back(boost::any()); break;
        }
    }
    return record.release();
}

// Accepts the option only as std::u16string and returns it as UTF-8. A missing option gives an
// empty string, which doInit treats as not set.
std::string fileOption(const OptionMap& options, const char* key) {
    if (auto name = pellorplugin::findOption<std::u16string>(options, key)) return toUtf8(*name);
    return {};
}

// The name as the file streams open it: a narrow name would mean the ANSI code
// page on Windows, not UTF-8.
std::filesystem::path onDisk(const std::string& utf8) { return std::filesystem::u8path(utf8); }

class TestDevice final : public pellorplugin::IDevice {
public:
    // The pointers refer to the stored strings, so the next failure may invalidate them. A success
    // does not clear the texts; they mean something only after a call that returned false.
    const char* errorIdentifier() const noexcept override { return errorIdentifier_.c_str(); }
    const char* errorMessage() const noexcept override { return errorMessage_.c_str(); }
    void setHost(pellorplugin::IDeviceHost* host) noexcept override { host_ = host; }

    bool init(Direction direction, const OptionMap& options, OptionMap& results) noexcept override {
        return guarded([&] { doInit(direction, options, results); });
    }
    bool open(const OptionMap& options) noexcept override {
        return guarded([&] { doOpen(options); });
    }
    // The outputs are reset first, so a failure leaves a null record and 0 units. A true return
    // with a null record means that the script has nothing to deliver now.
    bool produce(std::size_t preferredUnits, Record*& record, std::size_t& units) noexcept override {
        record = nullptr;
        units = 0;
        return guarded([&] { record = doProduce(preferredUnits, units); });
    }
    // Refills a record that was given back, if the script says "reuse"; otherwise the base class
    // decides. The spare must have the four-entry audio layout. The new data is still built by
    // produce, and the spare is touched only once that has delivered a record.
    bool produceReusing(std::size_t units, void* buffer, std::size_t bytes, Record* spare, Record*& record,
                        std::size_t& made) noexcept override {
        if (!script_.reuse || spare == nullptr) return IDevice::produceReusing(units, buffer, bytes, spare, record, made);
        // A spare's entries past the data are of the layout's types: the
        // audio device writes them without a look.
        if (spare->size() != 4 || !entry<std::size_t>(*spare, 1) || !entry<std::size_t>(*spare, 2) ||
            !entry<AudioDataType>(*spare, 3)) {
            setError(std::string(COMPONENT) + ":SpareOfAnotherLayout", "a spare record of another layout");
            return false;
        }
        const bool ok = produce(units, record, made);
        if (!ok || record == nullptr) return ok;
        // The spare takes the new record's entries; what it held goes with the new shell.
        log("reuse\n");
        // After the swap the new shell holds the spare's old entries, so releasing it frees the
        // old block. Without the swap the old block would stay in the spare and the new data would
        // be lost.
        spare->swap(*record);
        releaseRecord(record);
        record = spare;
        return true;
    }
    bool consume(Record& record, std::size_t units) noexcept override {
        return guarded([&] { doConsume(record, units); });
    }
    bool close() noexcept override {
        return guarded([&] { doClose(); });
    }
    bool producesWithoutWaiting() const noexcept override {
        // The flags count only when reading, since a script for writing may contain the same
        // lines.
        return direction_ == Direction::Read && script_.onCaller;
    }
    bool producesOnEitherThread() const noexcept override {
        return direction_ == Direction::Read && script_.eitherThread;
    }

private:
    // Every throwing operation runs through here, because the interface methods are noexcept and
    // an escaping exception would end the process. Scripted failures keep their identifier; other
    // exceptions are reported as "test:device:Unexpected".
    template <class F>
    bool guarded(F&& f) noexcept {
        try {
            f();
            return true;
        } catch (const DeviceFailure& e) {
            setError(e.identifier, e.message);
        } catch (const std::exception& e) {
            setError(std::string(COMPONENT) + ":Unexpected", e.what());
        } catch (...) {
            setError(std::string(COMPONENT) + ":Unexpected", "unknown failure");
        }
        return false;
    }

    // Copying the strings can run out of memory. That is swallowed, because this runs inside
    // noexcept methods, and the texts may then still be those of an earlier failure.
    void setError(const std::string& identifier, const std::string& message) noexcept {
        try {
            errorIdentifier_ = identifier;
            errorMessage_ = message;
        } catch (...) {
        }
    }

    // Does nothing on null, so callers can pass a scripted error without asking whether there is
    // one.
    static void raise(const ScriptError* error) {
        if (error != nullptr) throw DeviceFailure{error->identifier, error->message};
    }

    // Flushes after each entry, so a test can read the log while the device is still open. Before
    // init has opened the file, text is dropped.
    void log(const std::string& text) {
        if (!log_.is_open()) return;
        log_ << text;
        log_.flush();
    }

    // Takes "Filename" first and "OutputFileName" only if that is empty. Reading, the file itself
    // is the script and must exist; writing, the script is the optional file beside it with
    // ".script" added. The options are logged before the script is parsed, so the log shows them
    // even when the script is bad.
    void doInit(Direction direction, const OptionMap& options, OptionMap& results) {
        direction_ = direction;
        std::string file = fileOption(options, "Filename");
        if (file.empty()) file = fileOption(options, "OutputFileName");
        if (file.empty()) fail("NoFileName", "no \"Filename\" or \"OutputFileName\" init option");
        file_ = file;
        // The file is truncated only when it is first opened, so a repeated init of the same
        // object adds to the log instead of erasing it.
        if (!log_.is_open()) log_.open(onDisk(file_ + ".log"), std::ios::trunc);
        log(describeOptions(direction == Direction::Read ? "init read" : "init write", options));

        const std::string scriptPath = direction == Direction::Read ? file_ : file_ + ".script";
        std::ifstream in(onDisk(scriptPath));
        if (in) {
            // If parsing throws, the assignment does not happen and the previous script stays in
            // place.
            script_ = parseScript(in);
        } else if (direction == Direction::Read) {
            fail("ScriptNotFound", "cannot read the script " + scriptPath);
        } else {
            script_ = Script();
        }
        raise(script_.atInit.get());
        for (auto& [key, value] : script_.results) {
            auto it = results.find(key);
            // The map holds raw pointers, so an earlier value under the same key is deleted before
            // it is replaced. The new value is a copy, as the script keeps its own.
            if (it != results.end()) delete static_cast<boost::any*>(it->second);
            results[key] = value ? new boost::any(*value) : nullptr;
        }
    }

    // Resets the counters, so a device opened again plays its script from the start. The scripted
    // failure comes before the output file is opened, so a failed open neither creates nor
    // truncates it.
    void doOpen(const OptionMap& options) {
        log(describeOptions("open", options));
        position_ = 0;
        repeated_ = 0;
        produced_ = 0;
        consumed_ = 0;
        raise(script_.atOpen.get());
        if (direction_ == Direction::Write) {
            data_.close();
            data_.open(onDisk(file_), std::ios::binary | std::ios::trunc);
            if (!data_) fail("CannotCreate", "cannot create " + file_);
        }
    }

    // The data file is closed before the scripted failure is raised, so its content is complete
    // even when close reports an error. The log stays open.
    void doClose() {
        log("close\n");
        if (data_.is_open()) data_.close();
        raise(script_.atClose.get());
    }

    // Sleeps in small steps so that a closing channel does not wait for the script.
    void sleepFor(unsigned ms) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until && !stopRequested())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Without a host the answer is false, so a pause then runs for its full time.
    bool stopRequested() const { return host_ != nullptr && host_->stopRequested(); }

    // Runs steps until one ends the call. Pauses, stalls, properties and custom messages are
    // handled on the way to the next record, so one call can cover several steps.
    Record* doProduce(std::size_t preferredUnits, std::size_t& units) {
        log("produce " + std::to_string(preferredUnits) + "\n");
        while (position_ < script_.steps.size()) {
            const Directive& step = script_.steps[position_];
            // The position moves on before the step is carried out, so a step that throws is not
            // met again unless it has repeats left. With a repeat of 3, repeated_ reaches 1 and 2
            // while the position stays, then 3 advances it and sets the count back to 0.
            if (++repeated_ >= step.repeat) {
                ++position_;
                repeated_ = 0;
            }
            switch (step.kind) {
            case Directive::Kind::Record: {
                Record* record = makeRecord(step.entries);
                units = unitsOf(*record);
                ++produced_;
                return record;
            }
            case Directive::Kind::Pause: sleepFor(step.ms); break;
            // A device that ignores the stop request: the host must not wait for it.
            case Directive::Kind::Stall: std::this_thread::sleep_for(std::chrono::milliseconds(step.ms)); break;
            case Directive::Kind::Error: throw DeviceFailure{step.identifier, step.text};
            case Directive::Kind::Hang:
                // Delivers nothing more until the channel asks for its worker back.
                position_ = script_.steps.size();
                while (!stopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return nullptr;
            // Jumps past the last step, so anything after "end" is skipped and later calls also
            // return null until the next open.
            case Directive::Kind::End: position_ = script_.steps.size(); return nullptr;
            case Directive::Kind::Property:
                // Posting needs a host; without one the step is passed over silently.
                if (host_ != nullptr) host_->postProperty(step.identifier.c_str(), step.text.c_str());
                break;
            case Directive::Kind::Custom:
                if (host_ != nullptr) host_->postCustom(step.identifier.c_str(), step.text.data(), step.text.size());
                break;
            }
        }
        return nullptr;
    }

    // Logs and writes the record before the delay and the failure, so a record that is made to
    // fail still appears in the log and in the data file.
    void doConsume(Record& record, std::size_t units) {
        ++consumed_;
        log(describeRecord(consumed_, record, units));
        std::string bytes;
        appendData(record, bytes);
        if (data_.is_open()) data_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (script_.pausePerRecord != 0) sleepFor(script_.pausePerRecord);
        // The count was raised on entry, so "at-record 1" fails on the first record after open.
        // Later records pass again, as the numbers no longer match.
        if (script_.atRecord && script_.atRecord->atRecord == consumed_) raise(script_.atRecord.get());
    }

    pellorplugin::IDeviceHost* host_ = nullptr;
    Direction direction_ = Direction::Read;
    std::string errorIdentifier_;
    std::string errorMessage_;
    std::string file_;
    std::ofstream log_;
    std::ofstream data_;
    Script script_;
    // Index of the next step to play; once it equals the number of steps, produce returns null.
    std::size_t position_ = 0;
    std::size_t repeated_ = 0;
    std::size_t produced_ = 0;
    std::size_t consumed_ = 0;
};

}  // namespace
}  // namespace testplugins

PELLORPLUGIN_DEFINE(pellorplugin::PluginKind::Device, "test_device", testplugins::TestDevice)
