/*
 * Drives the video device, converter and filter plug-ins through their binary interface, and uses
 * the ffmpeg and ffprobe programs as the yardstick for what they deliver. Reading goes from init
 * and open through repeated produce calls to close, with each record copied into a Frame before
 * the converter releases it. Writing passes raw planes through the filter, whose output the device
 * consumes. Frames from the plug-ins and from ffmpeg end up in one layout, column by column within
 * a band and band after band, so tests can compare their bytes directly. The loaded libraries and
 * the temporary folder are shared by the whole process.
 */
#include "VideoTestSupport.hpp"

#include <dlfcn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tolv/i18n.hpp"

namespace videotest {
namespace {

using pellorplugin::Direction;
using pellorplugin::PluginDescriptor;
using pellorplugin::PluginKind;
using pellorplugin::Record;

template <class Interface>
PluginPtr<Interface> makeObject(const std::string& name, PluginKind kind) {
    const std::string path = pluginPath(name);
    // Loaded once and kept: init results and records hold boost::any values
    // whose code lives in the plug-in, and tests look at them after the object is gone.
    // Readers side by side make their objects from their own threads.
    static std::mutex librariesMutex;
    // Being a static in a template, this map and its mutex exist once per Interface type, not once
    // for all plug-ins.
    static std::map<std::string, void*> libraries;
    void* raw = nullptr;
    {
        std::lock_guard<std::mutex> lock(librariesMutex);
        // The reference writes the handle straight into the map. A failed dlopen leaves null
        // there, so a later call tries again.
        void*& kept = libraries[path];
        if (kept == nullptr) kept = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        raw = kept;
    }
    if (raw == nullptr) throw std::runtime_error("cannot load " + path + ": " + dlerror());
    using Entry = const PluginDescriptor* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(raw, PELLORPLUGIN_ENTRY_NAME));
    if (entry == nullptr) throw std::runtime_error(path + " has no entry point");
    const PluginDescriptor* descriptor = entry();
    // The order matters: null and the struct size are checked before the later fields are read,
    // since a descriptor of another size may not hold them where this build expects.
    if (descriptor == nullptr || descriptor->size != sizeof(PluginDescriptor) ||
        descriptor->abiVersion != pellorplugin::ABI_VERSION || descriptor->kind != kind || descriptor->name != name)
        throw std::runtime_error(path + " has a wrong descriptor");
    auto* object = static_cast<Interface*>(descriptor->create());
    if (object == nullptr) throw std::runtime_error(path + " made no object");
    return PluginPtr<Interface>(object);
}

}  // namespace

std::string pluginPath(const std::string& name) { return std::string(VENNET_PLUGIN_DIR) + "/" + name + ".so"; }

PluginPtr<pellorplugin::IDevice> makeDevice() {
    return makeObject<pellorplugin::IDevice>("vmm_videodevice", PluginKind::Device);
}
PluginPtr<pellorplugin::IConverter> makeConverter() {
    return makeObject<pellorplugin::IConverter>("vmm_videoconverter", PluginKind::Converter);
}
PluginPtr<pellorplugin::IFilter> makeFilter() {
    return makeObject<pellorplugin::IFilter>("vmm_videofilter", PluginKind::Filter);
}

// The map's values are untyped pointers to boost::any objects on the heap, owned by this object.
// The cast back is needed for their destructors to run, which also means the plug-in must still be
// loaded here.
Results::~Results() {
    for (auto& entry : map) delete static_cast<boost::any*>(entry.second);
}

const std::string& tempDir() {
    static const std::string dir = [] {
        // mkdtemp overwrites the six X characters in place, so after the call pattern holds the
        // real folder name.
        std::string pattern = (std::filesystem::temp_directory_path() / "vmm-video-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
        // The exit handler must be a plain function pointer, so its lambda cannot capture pattern
        // and reads this static instead. As keep is built before the handler is registered, it is
        // destroyed after the handler has run.
        static const std::string keep = pattern;
        std::atexit([] { std::filesystem::remove_all(keep); });
        return pattern;
    }();
    return dir;
}

std::string tempPath(const std::string& name) { return tempDir() + "/" + name; }

std::string quote(const std::string& path) {
    std::string quoted = "'";
    // Inside single quotes the shell has no escape, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

bool run(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    // True only for a normal exit with code 0; a shell that could not be started or was killed by
    // a signal counts as failure.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Collects ffprobe's key=value lines. The -count_frames option makes ffprobe go through the
// stream, so nb_read_frames is a real count and not the header's claim. A field that ffprobe does
// not print is simply absent from the map.
std::map<std::string, std::string> probe(const std::string& file) {
    std::map<std::string, std::string> values;
    std::istringstream lines(vmmtest::run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                     "stream=codec_name,codec_tag_string,width,height,pix_fmt,r_frame_rate,avg_frame_rate,nb_read_frames,duration "
                                     "-show_entries format=format_name -of default=noprint_wrappers=1 " +
                                     quote(file)));
    std::string line;
    while (std::getline(lines, line)) {
        // Splitting at the first equals sign keeps any further ones in the value.
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

std::vector<Frame> referenceFrames(const std::string& file, const std::string& pixelFormat, std::size_t width,
                                   std::size_t height) {
    // rfind with position 0 tests for a prefix. So gray16le gives 1 band of 2 bytes, rgb24 gives 3
    // bands of 1 byte, and rgb48le gives 3 bands of 2 bytes.
    const std::size_t bands = pixelFormat.rfind("gray", 0) == 0 ? 1 : 3;
    const std::size_t element = pixelFormat.find("16") != std::string::npos || pixelFormat == "rgb48le" ? 2 : 1;
    // Planar RGB comes as G, B, R planes; packed RGB and gray pixel by pixel.
    const bool planar = pixelFormat.rfind("gbrp", 0) == 0;
    // Passthrough stops ffmpeg from repeating or dropping frames to reach a constant rate, which
    // would upset the frame count of a file with variable timing.
    const std::string raw = vmmtest::run("ffmpeg -v error -i " + quote(file) + " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt " +
                                    pixelFormat + " -");
    const std::size_t frameBytes = width * height * bands * element;
    std::vector<Frame> frames;
    // A frame of zero bytes would never advance the loop below.
    if (frameBytes == 0) return frames;
    // An incomplete frame at the end of the output is dropped, and empty output gives no frames.
    for (std::size_t at = 0; at + frameBytes <= raw.size(); at += frameBytes) {
        Frame frame;
        frame.height = height;
        frame.width = width;
        frame.bands = bands;
        frame.type = element == 2 ? VIDEO_UINT16 : VIDEO_UINT8;
        frame.data.resize(frameBytes);
        for (std::size_t r = 0; r < height; ++r)
            for (std::size_t c = 0; c < width; ++c)
                for (std::size_t b = 0; b < bands; ++b)
                    for (std::size_t e = 0; e < element; ++e) {
                        static constexpr std::size_t planeOfBand[3] = {2, 0, 1};
                        // Turns ffmpeg's row order into column order. With width 4, height 3 and
                        // rgb24, the element at r=1, c=2, b=2 is read from (1*4+2)*3+2 = 20 and
                        // stored at 1+3*(2+4*2) = 31.
                        const std::size_t from = planar ? ((planeOfBand[b] * height + r) * width + c) * element + e
                                                        : ((r * width + c) * bands + b) * element + e;
                        frame.data[(r + height * (c + width * b)) * element + e] = static_cast<unsigned char>(raw[at + from]);
                    }
        frames.push_back(std::move(frame));
    }
    return frames;
}

// Makes a deep copy, so the frame stays valid after the record is released. A record of the wrong
// shape records a test failure and yields a frame without pixel data.
Frame copyRecord(const Record& record) {
    Frame frame;
    // Five entries; the device's own records add the frame's time and index.
    EXPECT_TRUE(record.size() == 5 || record.size() == 7) << record.size() << " entries";
    if (record.size() != 5 && record.size() != 7) return frame;
    if (record.size() == 7) {
        const auto* time = boost::any_cast<double>(&record[5]);
        const auto* index = boost::any_cast<double>(&record[6]);
        EXPECT_TRUE(time && index) << "entry types of the time and the index";
        if (time) frame.time = *time;
        if (index) frame.index = *index;
    }
    // The pointer form of any_cast gives null on a type mismatch instead of throwing, and it needs
    // the exact type: an int in place of std::size_t would fail.
    const auto* data = boost::any_cast<unsigned char*>(&record[0]);
    const auto* height = boost::any_cast<std::size_t>(&record[1]);
    const auto* width = boost::any_cast<std::size_t>(&record[2]);
    const auto* bands = boost::any_cast<std::size_t>(&record[3]);
    const auto* type = boost::any_cast<VideoDataType>(&record[4]);
    EXPECT_TRUE(data && height && width && bands && type) << "entry types of the input record";
    if (!(data && height && width && bands && type)) return frame;
    frame.height = *height;
    frame.width = *width;
    frame.bands = *bands;
    frame.type = *type;
    const std::size_t bytes = *height * *width * *bands * static_cast<std::size_t>(VIDEO_ELEMENT_SIZE[*type]);
    frame.data.assign(*data, *data + bytes);
    return frame;
}

ReadOutcome readAll(const std::string& file, bool useHardware, Results* results) {
    ReadOutcome outcome;
    auto device = makeDevice();
    auto converter = makeConverter();
    Options init;
    init.set("Filename", tolv::i18n::to_ustring(file)).set("UseHardwareAcceleration", useHardware);
    Results local;
    // Init results go to the caller if it asked for them; otherwise local frees them on return.
    Results& initResults = results != nullptr ? *results : local;
    outcome.initOk = device->init(Direction::Read, init.map(), initResults.map);
    if (!outcome.initOk) {
        outcome.error = device->errorIdentifier();
        return outcome;
    }
    outcome.openOk = device->open(Options().map());
    if (!outcome.openOk) {
        outcome.error = device->errorIdentifier();
        return outcome;
    }
    // A generous bound: a device that never ends is a failure, not a hang.
    for (int i = 0; i < 100000; ++i) {
        Record* record = nullptr;
        std::size_t units = 0;
        // A failed produce leaves the loop but keeps the frames read so far and still closes the
        // device, unlike a failed init or open, which returns at once.
        if (!device->produce(1, record, units)) {
            outcome.produceOk = false;
            outcome.error = device->errorIdentifier();
            break;
        }
        // Success with a null record marks the end of the stream.
        if (record == nullptr) break;
        EXPECT_EQ(units, converter->units(*record));
        EXPECT_EQ(record->size(), 7u) << "the device's records carry the time and the index";
        outcome.frames.push_back(copyRecord(*record));
        converter->release(record);
        // The copy is already in the list, so the first frame is checked against 1 - 1 = 0.
        EXPECT_EQ(outcome.frames.back().index, double(outcome.frames.size() - 1)) << "frames are numbered in order";
    }
    device->close();
    return outcome;
}

// Returns an empty string on success, otherwise the error identifier of whichever object failed.
// The device is initialised first because the filter's configuration needs the ExpectedFrameType
// it reports.
std::string writeAll(const WriteJob& job) {
    auto device = makeDevice();
    auto filter = makeFilter();
    Options init;
    init.set("OutputFileName", tolv::i18n::to_ustring(job.file)).set("FileFormat", job.fileFormat);
    Results results;
    if (!device->init(Direction::Write, init.map(), results.map)) return device->errorIdentifier();
    // The writer hands the device's value on as the very pointer it got.
    auto expected = results.map.find("ExpectedFrameType");
    Options filterOptions;
    filterOptions.set("InputFrameType", job.inputFrameType)
        .setPointer("OutputFrameType", expected == results.map.end() ? nullptr : expected->second)
        .set("OutputDataType", job.outputDataType);
    if (!filter->configure(filterOptions.map())) return filter->errorIdentifier();
    // The filter and the device are opened with the same option map.
    Options open;
    open.set("FrameRate", job.frameRate).set("Quality", job.quality).set("CompressionRatio", job.compressionRatio).set("Lossy", job.lossy);
    if (!filter->open(open.map())) return filter->errorIdentifier();
    if (!device->open(open.map())) return device->errorIdentifier();
    for (const auto& planes : job.frames) {
        // There are always three slots: missing planes stay null, and planes beyond the third are
        // ignored. The pointers borrow the job's memory, so the job must outlive the calls.
        std::vector<const unsigned char*> pointers(3, nullptr);
        for (std::size_t p = 0; p < planes.size() && p < 3; ++p) pointers[p] = planes[p].data();
        Record frame{pointers, job.width, job.height, job.type, job.fourcc};
        Record* converted = nullptr;
        if (!filter->process(frame, 1, converted)) return filter->errorIdentifier();
        // The result is kept so that the converted record is released even when the device refuses
        // it.
        const bool consumed = device->consume(*converted, 1);
        filter->release(converted);
        if (!consumed) return device->errorIdentifier();
    }
    if (!device->close()) return device->errorIdentifier();
    return {};
}

// A smooth wave that shifts with row, column, band and frame. It stays within 0.1 and 0.9, so
// scaling never reaches the ends of the integer range.
double pattern(std::size_t r, std::size_t c, std::size_t b, std::size_t k) {
    return 0.5 + 0.4 * std::sin(0.09 * double(c) + 0.05 * double(r) + 0.3 * double(k) + 2.1 * double(b));
}

// Indexed by frame, then band, then byte, with each plane stored column by column.
std::vector<std::vector<std::vector<unsigned char>>> patternFrames(std::size_t count, std::size_t height, std::size_t width,
                                                                   std::size_t bands, VideoDataType type) {
    const std::size_t element = type == VIDEO_UINT16 ? 2 : 1;
    const double scale = element == 2 ? 65535.0 : 255.0;
    std::vector<std::vector<std::vector<unsigned char>>> frames(count);
    for (std::size_t k = 0; k < count; ++k) {
        frames[k].resize(bands);
        for (std::size_t b = 0; b < bands; ++b) {
            auto& plane = frames[k][b];
            plane.resize(height * width * element);
            for (std::size_t c = 0; c < width; ++c)
                for (std::size_t r = 0; r < height; ++r) {
                    // At the origin of frame 0 the pattern is 0.5: 127.5 rounds to 128 for 8 bits,
                    // and 32767.5 to 32768 for 16 bits, stored as bytes 0x00 and 0x80.
                    const auto value = static_cast<std::uint32_t>(std::lround(pattern(r, c, b, k) * scale));
                    const std::size_t at = (r + height * c) * element;
                    plane[at] = static_cast<unsigned char>(value & 0xff);  // little-endian, as the host holds it
                    if (element == 2) plane[at + 1] = static_cast<unsigned char>(value >> 8);
                }
        }
    }
    return frames;
}

// Putting the planes end to end gives the same layout as Frame::data.
std::vector<unsigned char> joinPlanes(const std::vector<std::vector<unsigned char>>& planes) {
    std::vector<unsigned char> joined;
    for (const auto& plane : planes) joined.insert(joined.end(), plane.begin(), plane.end());
    return joined;
}

double psnr(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    // Inputs that cannot be compared score 0, so a minimum-quality check fails on them.
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    // Identical data would divide by zero below, so it gets a fixed high score.
    if (sum == 0) return 99;
    // The peak is 255 because single bytes are compared, whatever the element type. A difference
    // of 2 in every byte gives a mean square of 4 and about 42.1 dB.
    return 10 * std::log10(255.0 * 255.0 / (sum / double(a.size())));
}

}  // namespace videotest
