#pragma once
// What every command of the tool shares: plug-in paths, error kinds, file
// names, and the command table.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "Args.hpp"

namespace vmm {

/** A file the tool itself cannot read or write; exit code 3. */
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/** The media cannot do what was asked (no audio, no such frame); exit code 1. */
class MediaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum ExitCode : int {
    EXIT_OK = 0,
    EXIT_LIBRARY = 1,
    EXIT_USAGE = 2,
    EXIT_FILE = 3,
};

/** Full paths of the shipped plug-ins in one folder. */
class Plugins {
public:
    explicit Plugins(std::string folder);
    const std::string& folder() const { return dir; }
    std::string audioDevice() const { return path("vmm_audiodevice"); }
    std::string audioConverter() const { return path("vmm_audioconverter"); }
    std::string audioFilter() const { return path("vmm_audiofilter"); }
    std::string videoDevice() const { return path("vmm_videodevice"); }
    std::string videoConverter() const { return path("vmm_videoconverter"); }
    std::string videoFilter() const { return path("vmm_videofilter"); }

private:
    std::string path(const char* name) const;
    std::string dir;
};

/**
 * The plug-in folder: `--plugin-dir`, else $VMM_PLUGIN_DIR, else the
 * install's folder next to this executable, else the build tree's.
 */
Plugins findPlugins(const CommandLine& line);

/** UTF-8 (as the shell gives it) to the library's UTF-16 file names. */
std::u16string toU16(const std::string& utf8);
/** Lower-case extension without the dot; empty when there is none. */
std::string extensionOf(const std::string& path);
/** Whether the folder that would hold `path` exists. */
bool parentFolderExists(const std::string& path);
bool fileExists(const std::string& path);
bool isRegularFile(const std::string& path);
/** Whether both paths name one existing file (links and other spellings included). */
bool sameFile(const std::string& a, const std::string& b);

struct Command {
    const char* name;
    const char* synopsis;  ///< one line for the overview
    const char* help;      ///< the full --help text
    std::vector<KnownOption> options;
    int (*run)(const CommandLine&);
    /** How many leading positional arguments are files it reads (-1: all of them). */
    int inputs = 0;
};

const std::vector<Command>& commands();

int runInfo(const CommandLine& line);
int runConvert(const CommandLine& line);
int runWaveform(const CommandLine& line);
int runFrame(const CommandLine& line);
int runContact(const CommandLine& line);
int runMakeTone(const CommandLine& line);
int runMakePattern(const CommandLine& line);

/** Throws `UsageError` unless exactly `wanted` positional arguments were given. */
void expectPositional(const CommandLine& line, std::size_t wanted, const char* what);

}  // namespace vmm
