// vmm info: what the library's media query knows of each file.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <vennet/multimedia.hpp>

#include "PipedInputs.hpp"
#include "Samples.hpp"
#include "Support.hpp"

namespace mm = vennet::multimedia;

namespace vmm {

namespace {

// Holds the texts of a caught library exception as copies, so they stay usable after the catch
// block in probe() has ended.
struct Failure {
    std::string name, message, detail;
    /** "name: message", and the detail in brackets when there is one. */
    std::string text() const { return name + ": " + message + (detail.empty() ? "" : " (" + detail + ")"); }
};

// After probe() has run, exactly one of the two members is set. A default-made Probe has neither;
// runInfo starts the video side that way.
template <typename Properties>
struct Probe {
    std::optional<Properties> properties;
    std::optional<Failure> failure;
};

// Runs one media query and turns a library exception into a value, so that a file without audio
// can still be asked for video and the remaining files still get their turn. Exceptions of other
// types pass through to the caller.
template <typename Properties>
Probe<Properties> probe(const std::function<Properties()>& query) {
    Probe<Properties> result;
    try {
        result.properties = query();
    } catch (const mm::Exception& e) {
        // The library was given the name of a pipe's temporary copy, so the detail goes through
        // asGiven() to show the user's own name instead.
        result.failure = Failure{e.name(), e.what(), asGiven(e.detail())};
    }
    return result;
}

// Tests whether a value is present, not how large it is: a reported 0 counts as known. A query
// that succeeds with both values absent is treated as a medium the file does not have.
bool knowsAnything(const mm::AudioProperties& p) { return p.sampleRate || p.numChannels; }
bool knowsAnything(const mm::VideoProperties& p) { return p.width || p.height; }

// Recognises the failure by the exception's name. An empty optional gives false, so callers may
// pass the failure of a query that succeeded.
bool isFileFailure(const std::optional<Failure>& f) {
    return f && (f->name == "InputFileNotFound" || f->name == "OutputFileLocationNotFound");
}

std::string number(double value) {
    std::ostringstream out;
    // The stream's default of 6 digits would print 1234567 samples as 1.23457e+06; with 10 it
    // prints 1234567. Whole values carry no decimal point, so 48000.0 gives 48000.
    out.precision(10);
    out << value;
    return out.str();
}

// Returns the text as a quoted JSON string. Bytes from 0x80 up are copied unchanged, so UTF-8
// names stay UTF-8.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    // The loop variable must be unsigned: with a signed char, bytes from 0x80 up would be
    // negative, pass the c < 0x20 test and be escaped as control characters.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// One output format, two spellings: a field list that is printed either as
// aligned text or as a JSON object, with unknown values marked.
class Fields {
public:
    // An empty `text` marks an unknown value. Pass `quoted` as false only for text that is already
    // valid JSON, such as a number or true. The label and unit are kept as pointers, so they must
    // outlive the object, as string literals do.
    void add(const char* key, const char* label, std::optional<std::string> text, bool quoted,
             const char* unit = "") {
        entries.push_back({key, label, std::move(text), quoted, unit});
    }
    template <typename T>
    void addNumber(const char* key, const char* label, const std::optional<T>& value,
                   const char* unit = "") {
        // Going through double lets one number() serve integer counts and fractional rates alike.
        add(key, label, value ? std::optional<std::string>(number(static_cast<double>(*value)))
                              : std::nullopt,
            false, unit);
    }
    // Units and labels are left out here: a sample rate of 48000 becomes "sampleRate": 48000, and
    // an unknown one becomes "sampleRate": null, so the keys are the same for each file.
    std::string json() const {
        std::string out = "{";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& e = entries[i];
            out += (i ? ", " : "") + jsonString(e.key) + ": ";
            out += !e.text ? "null" : e.quoted ? jsonString(*e.text) : *e.text;
        }
        return out + "}";
    }
    // The unit and the space before it appear only with a known value: "48000 Hz", but plain
    // "unknown".
    void print(const char* indent) const {
        for (const auto& e : entries)
            std::printf("%s%-14s %s%s%s\n", indent, e.label, e.text ? e.text->c_str() : "unknown",
                        e.text && *e.unit ? " " : "", e.text ? e.unit : "");
    }

private:
    struct Entry {
        std::string key;
        const char* label;
        std::optional<std::string> text;
        bool quoted;
        const char* unit;
    };
    std::vector<Entry> entries;
};

// The order of the calls is the order of the output, in both spellings.
Fields audioFields(const mm::AudioProperties& p) {
    Fields f;
    f.add("format", "format", p.format, true);
    f.add("codec", "codec", p.codec, true);
    f.addNumber("sampleRate", "sample rate", p.sampleRate, "Hz");
    f.addNumber("channels", "channels", p.numChannels);
    f.add("sampleType", "sample type",
          p.dataType ? std::optional<std::string>(audioTypeName(*p.dataType)) : std::nullopt, true);
    f.addNumber("bitsPerSample", "bits stored", p.bitsPerSample);
    // The exactness flag has three states: only a flag that is present and false adds
    // "(estimate)"; an absent flag leaves the plain unit.
    f.addNumber("samples", "samples", p.totalSamples,
                p.totalSamplesExact && !*p.totalSamplesExact ? "per channel (estimate)" : "per channel");
    // Added unquoted, so that JSON gets the booleans true and false, not strings.
    f.add("samplesExact", "samples exact",
          p.totalSamplesExact ? std::optional<std::string>(*p.totalSamplesExact ? "true" : "false")
                              : std::nullopt,
          false);
    f.addNumber("duration", "duration", p.duration, "s");
    return f;
}

Fields videoFields(const mm::VideoProperties& p) {
    Fields f;
    f.add("format", "format", p.format, true);
    f.add("codec", "codec", p.codec, true);
    f.addNumber("width", "width", p.width, "px");
    f.addNumber("height", "height", p.height, "px");
    f.addNumber("rotation", "rotation", p.rotation, "degrees clockwise");
    f.addNumber("frameRate", "frame rate", p.frameRate, "fps");
    f.addNumber("frames", "frames", p.numFrames,
                p.numFramesExact && !*p.numFramesExact ? "(estimate)" : "");
    f.add("framesExact", "frames exact",
          p.numFramesExact ? std::optional<std::string>(*p.numFramesExact ? "true" : "false")
                           : std::nullopt,
          false);
    f.addNumber("bands", "bands", p.bands);
    f.add("elementType", "element type",
          p.dataType ? std::optional<std::string>(videoTypeName(*p.dataType)) : std::nullopt, true);
    f.addNumber("duration", "duration", p.duration, "s");
    return f;
}

// Gives one or two members of the file's object. A failed audio query yields "audio": null,
// "audioError": {...}; a query that succeeded but found nothing yields only the null.
template <typename Properties>
std::string jsonPart(const char* key, const Probe<Properties>& probe, Fields (*fields)(const Properties&)) {
    std::string out = jsonString(key) + ": ";
    bool present = probe.properties && knowsAnything(*probe.properties);
    out += present ? fields(*probe.properties).json() : "null";
    if (probe.failure)
        out += ", " + jsonString(std::string(key) + "Error") + ": {\"name\": " +
               jsonString(probe.failure->name) + ", \"message\": " + jsonString(probe.failure->message) + "}";
    return out;
}

template <typename Properties>
void printPart(const char* title, const Probe<Properties>& probe, Fields (*fields)(const Properties&)) {
    if (probe.properties && knowsAnything(*probe.properties)) {
        std::printf("  %s\n", title);
        fields(*probe.properties).print("    ");
    } else {
        // The device's reason is in the JSON; here it would only read as an
        // error about a medium the file was never meant to have.
        std::printf("  %-16s none\n", title);
    }
}

}  // namespace

// Queries each file for audio and video. Results go to stdout and messages to stderr, so JSON
// output stays parsable when some files fail.
int runInfo(const CommandLine& line) {
    if (line.positional.empty()) throw UsageError("expects at least one FILE");
    Plugins plugins = findPlugins(line);
    bool json = line.has("json");
    int status = EXIT_OK;
    // These strings live outside the loop because the queries take c_str() pointers into them.
    std::string audioDevice = plugins.audioDevice(), audioConverter = plugins.audioConverter();
    std::string videoDevice = plugins.videoDevice(), videoConverter = plugins.videoConverter();
    if (json) std::printf("[");
    for (std::size_t i = 0; i < line.positional.size(); ++i) {
        const std::string& path = line.positional[i];
        std::u16string name = inputName(path);
        auto audio = probe<mm::AudioProperties>([&] {
            return mm::getAudioProperties(name, audioDevice.c_str(), audioConverter.c_str());
        });
        // A missing file is missing for both devices: ask once.
        Probe<mm::VideoProperties> video;
        if (isFileFailure(audio.failure))
            video.failure = audio.failure;
        else
            video = probe<mm::VideoProperties>([&] {
                return mm::getVideoProperties(name, videoDevice.c_str(), videoConverter.c_str());
            });
        bool hasAudio = audio.properties && knowsAnything(*audio.properties);
        bool hasVideo = video.properties && knowsAnything(*video.properties);
        int fileStatus = EXIT_OK;
        if (!hasAudio && !hasVideo) {
            // A file counts as failed only when neither medium was found; one of the two is enough
            // for EXIT_OK.
            fileStatus = isFileFailure(audio.failure) ? EXIT_FILE : EXIT_LIBRARY;
            const Failure* f = audio.failure ? &*audio.failure : video.failure ? &*video.failure : nullptr;
            if (f)
                std::fprintf(stderr, "vmm info: %s: %s\n", path.c_str(), f->text().c_str());
            else
                std::fprintf(stderr, "vmm info: %s: neither audio nor video found\n", path.c_str());
            // Adds the video reason only if it is a different one. A missing file has the same
            // failure copied to both sides and is reported once; if f already points at the video
            // failure, it is not printed again.
            if (video.failure && f != &*video.failure && video.failure->name != f->name)
                std::fprintf(stderr, "vmm info: %s: %s\n", path.c_str(), video.failure->text().c_str());
        }
        // The exit status is the largest code among the files, so a later success does not hide an
        // earlier failure.
        status = std::max(status, fileStatus);
        if (json) {
            // The comma is written before each object except the first, which leaves none after
            // the last. Failed files get an object too, with null for both media.
            std::printf("%s\n  {\"file\": %s, %s, %s}", i ? "," : "", jsonString(path).c_str(),
                        jsonPart("audio", audio, audioFields).c_str(),
                        jsonPart("video", video, videoFields).c_str());
        } else if (fileStatus == EXIT_OK) {
            std::printf("%s\n", path.c_str());
            printPart("audio", audio, audioFields);
            printPart("video", video, videoFields);
        }
    }
    if (json) std::printf("\n]\n");
    return status;
}

}  // namespace vmm
