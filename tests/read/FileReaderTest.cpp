// What the reader base does for both readers: the file check, creation
// failures, the option maps sent to the device, the timed wait and its
// failures, and rewinding.
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <typeinfo>

#include "ReadTestSupport.hpp"
#include "vennet/Exceptions.hpp"
#include "vennet/MediaInfo.hpp"
#include "vennet/Readers.hpp"

namespace vm = vennet::multimedia;
using readtest::CONVERTER;
using readtest::DEVICE;
using readtest::MISSING_PLUGIN;
using readtest::onDisk;
using readtest::u16;

namespace {

// Everything that checks a file before loading plug-ins, under one signature.
using Open = std::function<void(const std::u16string& fileName, const char* device, const char* converter)>;

struct Opener {
    const char* name;
    Open open;
};

const std::vector<Opener>& openers() {
    static const std::vector<Opener> all = {
        {"AudioReader",
         [](const std::u16string& f, const char* d, const char* c) { vm::fmmfb2audioreader(f, d, c, 0); }},
        {"VideoReader",
         [](const std::u16string& f, const char* d, const char* c) { vm::fmmfb2videoreader(f, d, c, 0); }},
        {"AudioProperties",
         [](const std::u16string& f, const char* d, const char* c) { vm::getAudioProperties(f, d, c); }},
        {"VideoProperties",
         [](const std::u16string& f, const char* d, const char* c) { vm::getVideoProperties(f, d, c); }},
    };
    return all;
}

std::string openerName(const ::testing::TestParamInfo<Opener>& info) { return info.param.name; }

class MissingFile : public readtest::ScriptFolder, public ::testing::WithParamInterface<Opener> {};

// The plug-in paths are unloadable too: only a check made before loading
// anything can answer InputFileNotFound.
TEST_P(MissingFile, IsReportedBeforeAnyPlugInLoads) {
    const std::u16string names[] = {u"", u16(path("missing.wav")), u"/nonexistent-vennet-dir/missing.wav"};
    for (const std::u16string& name : names) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        try {
            GetParam().open(name, MISSING_PLUGIN, MISSING_PLUGIN);
            ADD_FAILURE() << "no exception";
        } catch (const vm::InputFileNotFoundException& e) {
            EXPECT_STREQ(e.name(), "InputFileNotFound");
            EXPECT_STREQ(e.what(), "Input File specified not found");
        }
    }
}

// /dev/zero never ended and a folder has nothing to read: what is neither a
// regular file nor a pipe is refused at once, before any plug-in loads, with
// the kind of file in the detail. (A pipe is read: see the real-media tests.)
TEST_P(MissingFile, WhatIsNotARegularFileIsRefusedBeforeAnyPlugInLoads) {
    struct Case {
        std::string path, kind;
    };
    std::vector<Case> cases = {{folder, "a folder"}};
#ifndef _WIN32
    cases.push_back({"/dev/zero", "a character device"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            GetParam().open(u16(c.path), MISSING_PLUGIN, MISSING_PLUGIN);
            ADD_FAILURE() << "no exception";
        } catch (const vm::InputFileNotFoundException& e) {
            EXPECT_STREQ(e.name(), "InputFileNotFound");
            EXPECT_STREQ(e.what(), "Input File specified not found");
            EXPECT_EQ(e.detail(), c.path + " is " + c.kind + ", not a regular file or a pipe");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, MissingFile, ::testing::ValuesIn(openers()), openerName);

// A pipe (a FIFO; on Windows a named pipe) is copied into the temporary
// folder, and the device is told the copy's name: it reads the script the
// pipe carried. The reader keeps the user's name; the copy goes at close.
class PipeInput : public readtest::ScriptFolder {
protected:
    void SetUp() override {
        ScriptFolder::SetUp();
        temporary = path("tmp");
        std::filesystem::create_directory(onDisk(temporary));
#ifdef _WIN32
        const char* variable = "TMP";
#else
        const char* variable = "TMPDIR";
#endif
        if (const char* old = std::getenv(variable)) previous = old;
        hadPrevious = std::getenv(variable) != nullptr;
        setTemporary(variable, temporary);
    }
    void TearDown() override {
        if (feeder.joinable()) feeder.join();
#ifdef _WIN32
        setTemporary("TMP", hadPrevious ? previous : std::string());
#else
        if (hadPrevious)
            setTemporary("TMPDIR", previous);
        else
            unsetenv("TMPDIR");
#endif
        ScriptFolder::TearDown();
    }
    static void setTemporary(const char* variable, const std::string& value) {
#ifdef _WIN32
        _putenv_s(variable, value.c_str());
#else
        setenv(variable, value.c_str(), 1);
#endif
    }

    /** A pipe that a thread fills with `text` once it is opened; its name as the reader takes it. */
    std::u16string feed(const std::string& text) {
#ifdef _WIN32
        const std::wstring name = L"\\\\.\\pipe\\vennet-reader-test-" + std::to_wstring(::GetCurrentProcessId());
        HANDLE pipe = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096,
                                         0, nullptr);
        EXPECT_NE(pipe, INVALID_HANDLE_VALUE);
        feeder = std::thread([pipe, text] {
            if (::ConnectNamedPipe(pipe, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED) {
                DWORD written = 0;
                ::WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
                ::FlushFileBuffers(pipe);
            }
            ::CloseHandle(pipe);
        });
        return std::u16string(name.begin(), name.end());
#else
        const std::string fifo = path("script.wav");
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        feeder = std::thread([fifo, text] {
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            if (fd < 0) return;
            const ssize_t written = ::write(fd, text.data(), text.size());
            (void)written;
            ::close(fd);
        });
        return u16(fifo);
#endif
    }

    /** The files in the temporary folder. */
    std::vector<std::filesystem::path> inTemporary() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(onDisk(temporary))) files.push_back(entry.path());
        return files;
    }

    std::string temporary, previous;
    bool hadPrevious = false;
    std::thread feeder;
};

TEST_F(PipeInput, DeviceReadsTheCopyAndTheCopyGoesAtClose) {
    const std::u16string pipe = feed("record audio 5 2 4 ramp 0\nend\n");
    vm::fmmfb2audioreader reader(pipe, DEVICE, CONVERTER, 0);
    reader.open();
    EXPECT_EQ(reader.getFileName(), pipe);
    unsigned char* block = nullptr;
    EXPECT_EQ(reader.readAudio(&block, 100), 5u);
    delete[] block;
    // The copy, and the device's log beside it.
    const std::vector<std::filesystem::path> during = inTemporary();
    ASSERT_EQ(during.size(), 2u);
    reader.close();
    const std::vector<std::filesystem::path> after = inTemporary();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].extension(), ".log");
    EXPECT_EQ(after[0].filename().string().rfind("vennet-pipe-", 0), 0u) << after[0];
}

struct CreationCase {
    const char* name;
    const char* device;
    const char* converter;
    const char* identifier;
    const char* message;
};

const CreationCase creationCases[] = {
    {"DeviceMissing", MISSING_PLUGIN, CONVERTER, "ChannelCreationFailed",
     "Could not create the channel to communicate with the file"},
    {"DeviceOfWrongKind", CONVERTER, CONVERTER, "ChannelCreationFailed",
     "Could not create the channel to communicate with the file"},
    {"ConverterMissing", DEVICE, MISSING_PLUGIN, "ConverterCreationFailed",
     "Unable to create the converter required to write data to the file"},
    {"ConverterOfWrongKind", DEVICE, DEVICE, "ConverterCreationFailed",
     "Unable to create the converter required to write data to the file"},
};

class CreationFailure : public readtest::ScriptFolder,
                        public ::testing::WithParamInterface<std::tuple<Opener, CreationCase>> {};

TEST_P(CreationFailure, ArrivesAsPlainExceptionTellingTheCauseByName) {
    const Opener& opener = std::get<0>(GetParam());
    const CreationCase& c = std::get<1>(GetParam());
    const std::u16string file = script("a.wav", "end\n");
    try {
        opener.open(file, c.device, c.converter);
        ADD_FAILURE() << "no exception";
    } catch (const vm::ChannelCreationFailedException&) {
        ADD_FAILURE() << "arrived as ChannelCreationFailedException";
    } catch (const vm::ConverterCreationFailedException&) {
        ADD_FAILURE() << "arrived as ConverterCreationFailedException";
    } catch (const vm::Exception& e) {
        EXPECT_EQ(typeid(e), typeid(vm::Exception));
        EXPECT_STREQ(e.name(), c.identifier);
        EXPECT_STREQ(e.what(), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, CreationFailure,
                         ::testing::Combine(::testing::ValuesIn(openers()), ::testing::ValuesIn(creationCases)),
                         [](const ::testing::TestParamInfo<std::tuple<Opener, CreationCase>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

class FileName : public readtest::ScriptFolder {};

// The native form (one separator) serves only the existence test; the device
// gets the caller's text, doubled separator and all.
TEST_F(FileName, IsSentAsTheCallerWroteIt) {
    script("a.wav", "end\n");
    const std::u16string asWritten = u16(folder + "//a.wav");
    vm::fmmfb2audioreader reader(asWritten, DEVICE, CONVERTER, 0);
    EXPECT_EQ(reader.getFileName(), asWritten);
    reader.open();
    const auto maps = loggedMaps("a.wav");
    ASSERT_FALSE(maps.empty());
    EXPECT_EQ(maps[0].options.at("Filename"), "u16string " + folder + "//a.wav");
}

TEST_F(FileName, NonAsciiNameReachesTheDeviceUnchanged) {
    std::ofstream(onDisk(path("t\xc3\xabst.wav"))) << "end\n";
    const std::u16string name = u16(folder) + u"/t\u00ebst.wav";
    vm::fmmfb2audioreader reader(name, DEVICE, CONVERTER, 0);
    EXPECT_EQ(reader.getFileName(), name);
    reader.open();
    const auto maps = loggedMaps("t\xc3\xabst.wav");
    ASSERT_FALSE(maps.empty());
    EXPECT_EQ(maps[0].options.at("Filename"), "u16string " + folder + "/t\xc3\xabst.wav");
}

// A name from another machine whose last element exists in the working
// directory: the reader keeps and sends only that element.
TEST_F(FileName, FallsBackToTheBareNameInTheWorkingDirectory) {
    script("bare.wav", "record audio 2 1 4\nend\n");
    std::string previous(4096, '\0');
    ASSERT_NE(getcwd(previous.data(), previous.size()), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    struct Restore {
        std::string dir;
        ~Restore() { (void)chdir(dir.c_str()); }
    } restore{previous.c_str()};

    vm::fmmfb2audioreader reader(u"/nonexistent-vennet-dir/bare.wav", DEVICE, CONVERTER, 0);
    EXPECT_EQ(reader.getFileName(), u"bare.wav");
    reader.open();
    unsigned char* block = nullptr;
    EXPECT_EQ(reader.readAudio(&block, 10), 2u);
    delete[] block;
    const auto maps = loggedMaps("bare.wav");
    ASSERT_FALSE(maps.empty());
    EXPECT_EQ(maps[0].options.at("Filename"), "u16string bare.wav");
}

class OptionMaps : public readtest::ScriptFolder {};

TEST_F(OptionMaps, AudioSendsFileNameAtInitAndStartSampleAtEveryOpenAndRewind) {
    const std::u16string file = script("a.wav", "record audio 4 1 4\nend\n");
    vm::fmmfb2audioreader reader(file, DEVICE, CONVERTER, 0);
    reader.open();
    reader.resetStreamPosition();
    reader.open();

    const auto maps = loggedMaps("a.wav");
    const std::map<std::string, std::string> init = {{"Filename", "u16string " + path("a.wav")}};
    const std::map<std::string, std::string> open = {{"StartSample", "double 0"}};
    ASSERT_EQ(maps.size(), 5u);
    EXPECT_EQ(maps[0].kind, "init");
    EXPECT_EQ(maps[0].options, init);
    EXPECT_EQ(maps[1].kind, "open");
    EXPECT_EQ(maps[1].options, open);
    // The rewind: open options only, no second init.
    EXPECT_EQ(maps[2].kind, "open");
    EXPECT_EQ(maps[2].options, open);
    // A second open() repeats the whole sequence.
    EXPECT_EQ(maps[3].kind, "init");
    EXPECT_EQ(maps[3].options, init);
    EXPECT_EQ(maps[4].kind, "open");
    EXPECT_EQ(maps[4].options, open);
}

// A seek opens the channel again with its target; the opens after it (a
// rewind, a new open) start at 0 again, and tell() follows what was asked
// and what was read.
TEST_F(OptionMaps, AudioSeekSendsItsTargetForThatOpenOnly) {
    const std::u16string file = script("a.wav", "record audio 4 1 4\nend\n");
    vm::fmmfb2audioreader reader(file, DEVICE, CONVERTER, 0);
    reader.open();
    EXPECT_EQ(reader.tell(), 0u);
    unsigned char* block = nullptr;
    ASSERT_EQ(reader.readAudio(&block, 3), 3u);
    delete[] block;
    EXPECT_EQ(reader.tell(), 3u);
    reader.seek(3);  // already there: no open
    reader.seek(1234567);
    EXPECT_EQ(reader.tell(), 1234567u);
    // The test device starts from its script whatever it is asked.
    ASSERT_EQ(reader.readAudio(&block, 2), 2u);
    delete[] block;
    EXPECT_EQ(reader.tell(), 1234569u);
    reader.seek(std::uint64_t{1} << 53);
    reader.resetStreamPosition();
    EXPECT_EQ(reader.tell(), 0u);
    reader.seek(7);
    reader.open();
    EXPECT_EQ(reader.tell(), 0u);

    std::vector<std::string> starts;
    for (const auto& map : loggedMaps("a.wav"))
        if (map.kind == "open") starts.push_back(map.options.at("StartSample"));
    EXPECT_EQ(starts, (std::vector<std::string>{"double 0", "double 1234567", "double 9007199254740992",
                                                "double 0", "double 7", "double 0"}));
}

// A reader class of the host's that adds its own open options has them
// asked for at every seek too, beside the target.
TEST_F(OptionMaps, AudioSeekOfADerivedReaderSendsItsOwnOptionsToo) {
    struct Tagged : vm::fmmfb2audioreader {
        using fmmfb2audioreader::fmmfb2audioreader;
        void getOpenOptions(std::map<std::string, void*>& options) override {
            fmmfb2audioreader::getOpenOptions(options);
            tag = static_cast<double>(++opens);
            options["HostTag"] = &tag;
        }
        int opens = 0;
        boost::any tag;
    };
    const std::u16string file = script("a.wav", "record audio 4 1 4\nend\n");
    Tagged reader(file, DEVICE, CONVERTER, 0);
    reader.open();
    reader.seek(5);
    reader.seek(2);
    using Options = std::map<std::string, std::string>;
    std::vector<Options> opens;
    for (const auto& map : loggedMaps("a.wav"))
        if (map.kind == "open") opens.push_back(map.options);
    EXPECT_EQ(opens, (std::vector<Options>{Options{{"HostTag", "double 1"}, {"StartSample", "double 0"}},
                                           Options{{"HostTag", "double 2"}, {"StartSample", "double 5"}},
                                           Options{{"HostTag", "double 3"}, {"StartSample", "double 2"}}}));
}

TEST_F(OptionMaps, AudioSeekRefusedChangesNothing) {
    const std::u16string file = script("a.wav", "record audio 4 1 4\nend\n");
    vm::fmmfb2audioreader reader(file, DEVICE, CONVERTER, 0);
    const auto nameOf = [&](std::uint64_t sample) {
        try {
            reader.seek(sample);
        } catch (const vm::Exception& e) {
            return std::string(e.name());
        }
        return std::string();
    };
    EXPECT_EQ(nameOf(10), "NotOpen");
    reader.open();
    EXPECT_EQ(nameOf((std::uint64_t{1} << 53) + 1), "SeekOutOfRange");
    EXPECT_EQ(nameOf(~std::uint64_t{0}), "SeekOutOfRange");
    EXPECT_EQ(reader.tell(), 0u);
    unsigned char* block = nullptr;
    EXPECT_EQ(reader.readAudio(&block, 10), 4u) << "the stream is the one opened";
    delete[] block;
    EXPECT_EQ(loggedCount("a.wav", "open"), 1u);
}

TEST_F(OptionMaps, VideoSeekSendsItsTargetForThatOpenOnly) {
    const std::u16string file = script("v.avi", "record video 1 1 1 3\nrecord video 1 1 1 3\nend\n");
    vm::fmmfb2videoreader reader(file, DEVICE, CONVERTER, 0);
    reader.open();
    reader.seek(0);  // already there: no open
    reader.seek(41);
    EXPECT_EQ(reader.tell(), 41u);
    unsigned char pixel = 0;
    ASSERT_EQ(reader.readVideo(&pixel, 1), 1u);
    EXPECT_EQ(reader.tell(), 42u);
    // The test device's records carry no time.
    EXPECT_TRUE(std::isnan(reader.getFrameTime()));
    reader.seekTime(2.5);
    reader.resetStreamPosition();
    EXPECT_EQ(reader.tell(), 0u);

    std::vector<std::map<std::string, std::string>> opens;
    for (const auto& map : loggedMaps("v.avi"))
        if (map.kind == "open") opens.push_back(map.options);
    using Options = std::map<std::string, std::string>;
    EXPECT_EQ(opens, (std::vector<Options>{Options{}, Options{{"StartFrame", "double 41"}},
                                           Options{{"StartTime", "double 2.5"}}, Options{}}));
}

TEST_F(OptionMaps, VideoSendsHardwareFlagAtInitOnlyAndNothingAtOpen) {
    const std::u16string file = script("v.avi", "record video 1 1 1 3\nend\n");
    vm::fmmfb2videoreader reader(file, DEVICE, CONVERTER, 0);
    reader.open();
    // Takes effect at the next open(), not at a rewind.
    reader.setHWAccel(true);
    reader.resetStreamPosition();
    reader.open();

    const auto maps = loggedMaps("v.avi");
    ASSERT_EQ(maps.size(), 5u);
    const std::string name = "u16string " + path("v.avi");
    EXPECT_EQ(maps[0].kind, "init");
    EXPECT_EQ(maps[0].options,
              (std::map<std::string, std::string>{{"Filename", name}, {"UseHardwareAcceleration", "bool false"}}));
    EXPECT_EQ(maps[1].kind, "open");
    EXPECT_TRUE(maps[1].options.empty());
    EXPECT_EQ(maps[2].kind, "open");
    EXPECT_TRUE(maps[2].options.empty());
    EXPECT_EQ(maps[3].kind, "init");
    EXPECT_EQ(maps[3].options,
              (std::map<std::string, std::string>{{"Filename", name}, {"UseHardwareAcceleration", "bool true"}}));
    EXPECT_EQ(maps[4].kind, "open");
}

class BeforeOpen : public readtest::ScriptFolder {};

TEST_F(BeforeOpen, AudioCallsFailInOrder) {
    const std::u16string file = script("a.wav", "record audio 4 1 4\nend\n");
    vm::fmmfb2audioreader reader(file, DEVICE, CONVERTER, 0);
    unsigned char* block = reinterpret_cast<unsigned char*>(&reader);
    try {
        reader.readAudio(&block, 4);
        ADD_FAILURE() << "no exception";
    } catch (const vm::Exception& e) {
        EXPECT_STREQ(e.name(), "NotOpen");
        EXPECT_STREQ(e.what(), "The file must be opened before it is read");
    }
    EXPECT_EQ(block, nullptr);
    try {
        reader.isEndOfStream();
        ADD_FAILURE() << "no exception";
    } catch (const vm::Exception& e) {
        EXPECT_STREQ(e.name(), "NotOpen");
    }
    try {
        reader.readAudio(nullptr, 4);
        ADD_FAILURE() << "no exception";
    } catch (const vm::Exception& e) {
        EXPECT_STREQ(e.name(), "InvalidArgument");
    }
    // Rewinding a channel that was never initialised has no stream to flush.
    EXPECT_THROW(reader.resetStreamPosition(), vm::UnexpectedException);
}

TEST_F(BeforeOpen, VideoCallsAreNotOpenAndDoNotTouchTheBuffer) {
    const std::u16string file = script("v.avi", "record video 1 1 1 3\nend\n");
    vm::fmmfb2videoreader reader(file, DEVICE, CONVERTER, 0);
    unsigned char frame[4] = {9, 9, 9, 9};
    for (int call = 0; call < 2; ++call) {
        try {
            if (call == 0) reader.readVideo(frame, 1);
            else reader.isEndOfStream();
            ADD_FAILURE() << "no exception";
        } catch (const vm::Exception& e) {
            EXPECT_STREQ(e.name(), "NotOpen");
        }
    }
    EXPECT_EQ(frame[0], 9);
}

// Reader-independent view of one read, so that the failure rows run for both media.
struct Medium {
    const char* name;
    const char* extension;
    const char* record;  // one record directive
    std::function<std::unique_ptr<vm::fmmfb2filereader>(const std::u16string&)> make;
    // One read: readAudio or readVideo; the frame buffer is big enough for `record`.
    std::function<std::size_t(vm::fmmfb2filereader&)> read;
    // True for a write exception of the medium with `message`.
    std::function<bool(const vm::Exception&, const std::string& message)> isWriteException;
};

template <class E>
bool isWrite(const vm::Exception& e, const std::string& message) {
    return dynamic_cast<const E*>(&e) != nullptr && e.what() == message;
}

const std::vector<Medium>& media() {
    static const std::vector<Medium> all = {
        {"Audio", "a.wav", "record audio 4 2 4",
         [](const std::u16string& f) { return std::make_unique<vm::fmmfb2audioreader>(f, DEVICE, CONVERTER, 0); },
         [](vm::fmmfb2filereader& r) {
             unsigned char* block = nullptr;
             const std::size_t n = static_cast<vm::fmmfb2audioreader&>(r).readAudio(&block, 100);
             delete[] block;
             return n;
         },
         isWrite<vm::AudioWriteException>},
        {"Video", "v.avi", "record video 2 2 3 3",
         [](const std::u16string& f) { return std::make_unique<vm::fmmfb2videoreader>(f, DEVICE, CONVERTER, 0); },
         [](vm::fmmfb2filereader& r) {
             unsigned char frame[12];
             return static_cast<vm::fmmfb2videoreader&>(r).readVideo(frame, 1);
         },
         isWrite<vm::VideoWriteException>},
    };
    return all;
}

class Waiting : public readtest::ScriptFolder, public ::testing::WithParamInterface<Medium> {
protected:
    std::unique_ptr<vm::fmmfb2filereader> reader(const std::string& text) {
        return GetParam().make(script(GetParam().extension, text));
    }
};

void expectWriteException(const Medium& medium, const std::function<void()>& call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (const vm::Exception& e) {
        EXPECT_TRUE(medium.isWriteException(e, message)) << e.name() << ": " << e.what();
    }
}

// The read that meets a device error was waiting for data: Unexpected with
// the reading message, and the cause (file, the medium's exception and
// message, the device's identifier) in the detail. The flag is never
// cleared: every later read and the close throw the medium's exception.
void expectErrorMetByTheReadThenTheMediums(const Medium& medium, vm::fmmfb2filereader& r,
                                           const std::function<void()>& firstRead, const std::string& identifier,
                                           const std::string& message) {
    try {
        firstRead();
        ADD_FAILURE() << "no exception";
    } catch (const vm::Exception& e) {
        EXPECT_STREQ(e.name(), "Unexpected");
        EXPECT_STREQ(e.what(), "Unexpected exception occurred when reading data from the file");
        const std::string mediums = std::string(medium.name) + "Write: " + message;
        for (const std::string& part : {std::string(medium.extension), mediums, identifier})
            EXPECT_NE(e.detail().find(part), std::string::npos) << part << " in " << e.detail();
    }
    expectWriteException(medium, [&] { medium.read(r); }, message);
    expectWriteException(medium, [&] { medium.read(r); }, message);
    expectWriteException(medium, [&] { r.close(); }, message);
}

// A failing device stops without being done, so only the error can end a
// wait. What it queued before the error is delivered first, however long the
// error has been recorded: the audio reader gets its record, the video reader
// the one frame it holds from open().
TEST_P(Waiting, ErrorRecordedBeforeTheWaitComesAfterTheQueuedRecords) {
    const bool audio = std::string(GetParam().name) == "Audio";
    const std::string identifier = audio ? "vmm:audiodevice:ReadFailed" : "vmm:videodevice:couldNotOpenFile";
    const std::string message = audio ? "Unable to read the file." : "Could not open the video file for writing.";
    // The pause keeps the error out of the video reader's first look-ahead.
    auto r = reader(std::string(GetParam().record) + "\npause 300\nerror " + identifier + "\n");
    r->open();
    waitForProduceCalls(GetParam().extension, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(GetParam().read(*r), audio ? 4u : 1u);
    expectErrorMetByTheReadThenTheMediums(GetParam(), *r, [&] { GetParam().read(*r); }, identifier, message);
}

// An error that arrives while a read waits ends the same way as one recorded
// long before the read: which exception a damaged file ends in must not
// depend on the timing of the device's thread.
TEST_P(Waiting, ErrorDuringTheWaitIsUnexpectedWithTheCauseInTheDetail) {
    const bool audio = std::string(GetParam().name) == "Audio";
    const std::string identifier = audio ? "vmm:audiodevice:ReadFailed" : "vmm:videodevice:writeFailed";
    const std::string message = audio ? "Unable to read the file." : "Could not write a video frame.";
    auto r = reader("pause 300\nerror " + identifier + "\n");
    // The video reader already waits for its first frame in open().
    expectErrorMetByTheReadThenTheMediums(GetParam(), *r, [&] {
        r->open();
        GetParam().read(*r);
    }, identifier, message);
}

// A read that waits (the device delivers nothing more) while another thread
// closes the reader ends with "NotOpen" long before the read time-out; later
// reads are "NotOpen" at once, and the reader opens again.
TEST_P(Waiting, CloseEndsAReadWaitingInAnotherThread) {
    auto r = reader(std::string(GetParam().record) + "\nhang\n");
    r->open();
    // The video reader holds the first frame: its read waits for the second.
    if (std::string(GetParam().name) == "Audio") EXPECT_EQ(GetParam().read(*r), 4u);
    std::string waitingName;
    std::chrono::steady_clock::duration waited{};
    std::thread waiter([&] {
        const auto start = std::chrono::steady_clock::now();
        try {
            // Audio: the first read waits. Video: the first returns the frame
            // it held, its wait for the next ends with the close, and the
            // second read says so.
            GetParam().read(*r);
            GetParam().read(*r);
        } catch (const vm::Exception& e) {
            waitingName = e.name();
        }
        waited = std::chrono::steady_clock::now() - start;
    });
    waitForProduceCalls(GetParam().extension, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    r->close();
    waiter.join();
    EXPECT_EQ(waitingName, "NotOpen");
    EXPECT_LT(waited, std::chrono::seconds(3));
    for (int call = 0; call < 2; ++call) {
        try {
            if (call == 0) GetParam().read(*r);
            else r->isEndOfStream();
            ADD_FAILURE() << "no exception";
        } catch (const vm::Exception& e) {
            EXPECT_STREQ(e.name(), "NotOpen");
        }
    }
    r->open();
    // The video reader's open has the first frame again (a read would wait for the second).
    if (std::string(GetParam().name) == "Audio") EXPECT_EQ(GetParam().read(*r), 4u);
    else EXPECT_FALSE(r->isEndOfStream());
}

TEST_P(Waiting, ErrorsAtInitAndOpenLeaveOpenAsTheMediumsWriteException) {
    const bool audio = std::string(GetParam().name) == "Audio";
    const std::string key = audio ? "vmm:audiodevice:FileCorrupt" : "vmm:videodevice:couldNotInitFile";
    const std::string message = audio ? "Unable to read the file. The file appears to be corrupt."
                                      : "Could not initialize the video file for writing.";
    for (const char* where : {"at-init", "at-open"}) {
        SCOPED_TRACE(where);
        auto r = reader("error " + key + " " + where + "\n" + GetParam().record + "\nend\n");
        expectWriteException(GetParam(), [&] { r->open(); }, message);
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, Waiting, ::testing::ValuesIn(media()),
                         [](const ::testing::TestParamInfo<Medium>& info) { return info.param.name; });

class TimeOut : public readtest::ScriptFolder {};

// The one test that costs the full five seconds. The device ignores the
// stop request too: tearing the reader down after the time-out still
// returns, within the channel's bounded wait, not when the device wakes.
TEST_F(TimeOut, SilentStreamThrowsNoSoonerThanFiveSecondsAndTheReaderStillGoes) {
    auto reader = std::make_unique<vm::fmmfb2audioreader>(script("a.wav", "stall 7500\n"), DEVICE, CONVERTER, 0);
    reader->open();
    unsigned char* block = nullptr;
    const auto start = std::chrono::steady_clock::now();
    try {
        reader->readAudio(&block, 10);
        ADD_FAILURE() << "no exception";
    } catch (const vm::ReadTimeOutException& e) {
        EXPECT_STREQ(e.name(), "ReadTimeOutException");
        EXPECT_STREQ(e.what(), "Reading from the file timed-out");
        EXPECT_NE(e.detail().find("a.wav"), std::string::npos) << e.detail();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::microseconds(5000000));
    EXPECT_LT(elapsed, std::chrono::seconds(30));
    EXPECT_EQ(block, nullptr);
    const auto tornDown = std::chrono::steady_clock::now();
    reader.reset();
    // Not a speed target: the device sleeps on past this point.
    EXPECT_LT(std::chrono::steady_clock::now() - tornDown, std::chrono::milliseconds(2000));
    // Outlive the stall, so that the worker's late return runs in this test.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(7800));
}

}  // namespace
