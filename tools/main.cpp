// vmm: a command-line host of vennetmultimedia.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <vennet/multimedia.hpp>

#include "Args.hpp"
#include "PipedInputs.hpp"
#include "Samples.hpp"
#include "Support.hpp"

namespace mm = vennet::multimedia;

namespace vmm {

namespace {

// Appended to the help of whichever command was asked for, so the command texts in the table leave
// these two options out. The exit codes are written out here and in kExitCodes; both must agree
// with ExitCode.
const char* const kCommonHelp =
    "  --plugin-dir DIR  load the plug-ins from DIR (default: $VMM_PLUGIN_DIR,\n"
    "                    else the installed plug-in folder)\n"
    "  --help            show this text\n"
    "\n"
    "exit codes: 0 success, 1 library or media error, 2 usage error, 3 file error.\n";

// First half of the overview. printOverview writes the command list between this and kExitCodes,
// straight from the table, so a new command shows up without a change here.
const char* const kOverview =
    "usage: vmm COMMAND [ARGS] [OPTIONS]\n"
    "\n"
    "Reads and writes audio and video files through vennetmultimedia.\n"
    "\n"
    "commands:\n";

const char* const kExitCodes =
    "\nexit codes: 0 success, 1 library or media error, 2 usage error, 3 file error.\n"
    "environment: VMM_PLUGIN_DIR names the plug-in folder (--plugin-dir wins).\n"
    "'vmm COMMAND --help' tells more.\n";

// Every row of the table passes its options through here, which lets run test for "help" and
// findPlugins read "plugin-dir" whatever the command. The second field is true for options that
// take a value, false for plain switches.
std::vector<KnownOption> withCommon(std::vector<KnownOption> options) {
    options.push_back({"plugin-dir", true});
    options.push_back({"help", false});
    return options;
}

}  // namespace

// The table is built on the first call and then lives until the program ends, so run may keep a
// pointer to a row and the handlers may use its name.
const std::vector<Command>& commands() {
    // Each row gives the name, synopsis, help text, accepted options, function and number of
    // leading input files. The make- commands only write, so they omit the last field and get 0;
    // info reads all of its arguments and uses -1. The help repeats defaults that live in the
    // commands, such as waveform's 1200 by 300, so change both together. An option also has to
    // appear in the list as well as in the help, since the list is what the parser is given.
    static const std::vector<Command> table = {
        {"info", "FILE...  show the media information of each file",
         "usage: vmm info FILE... [--json]\n"
         "\n"
         "Asks the audio and the video device for the properties of each FILE and\n"
         "prints what they know; a value they do not know shows as 'unknown'\n"
         "(null in JSON). A medium the file lacks shows as 'none'; the JSON gives\n"
         "the device's reason.\n"
         "\n"
         "  --json            one JSON array, an object per file\n",
         withCommon({{"json", false}}), runInfo, -1},
        {"convert", "IN OUT  convert audio to audio, video to video, or a video's sound to audio",
         "usage: vmm convert IN OUT [--type T | --bits N] [--bitrate B] [--quality Q]\n"
         "                          [--frame-rate R] [--compression-ratio C]\n"
         "                          [--lossless | --lossy] [--mjpeg | --codec mjpeg] [--quiet]\n"
         "                          [--start T] [--duration D | --end E]\n"
         "\n"
         "The format of OUT follows its extension: audio .wav .flac .ogg .oga .opus\n"
         ".m4a .mp4, video .avi .mp4 .m4v .mj2. A video IN with an audio OUT converts\n"
         "its sound track; an .mp4 IN without pictures is taken as audio.\n"
         "\n"
         "audio:\n"
         "  --type T          sample type stored: int8 uint8 int16 int24 int32 single double\n"
         "  --bits N          8, 16, 24 or 32-bit integer samples\n"
         "  --bitrate B       MPEG-4 audio bit rate in bits per second (default 128000)\n"
         "  --quality Q       OGG quality from 0 to 1 (default 0.5)\n"
         "video:\n"
         "  --frame-rate R    frames per second of OUT (default: that of IN)\n"
         "  --quality Q       encoder quality from 1 to 100 (default: the device's)\n"
         "  --lossy           lossy Motion JPEG 2000 (.mj2; lossless otherwise)\n"
         "  --compression-ratio C  ratio of lossy .mj2 (default: the device's, 10)\n"
         "  --mjpeg, --codec mjpeg  Motion JPEG in .avi (uncompressed otherwise)\n"
         "both:\n"
         "  --start T         begin at T seconds: audio at the sample at or after T,\n"
         "                    video at the frame shown at T (default 0)\n"
         "  --duration D      keep D seconds from the start (default: to the end)\n"
         "  --end E           stop before E seconds: the samples before it, the frames\n"
         "                    whose time comes before it\n"
         "  --lossless        refuse a lossy output\n"
         "  --quiet           no progress bar (drawn only on a terminal anyway)\n",
         withCommon({{"type", true},
                     {"bits", true},
                     {"bitrate", true},
                     {"quality", true},
                     {"frame-rate", true},
                     {"compression-ratio", true},
                     {"lossless", false},
                     {"lossy", false},
                     {"mjpeg", false},
                     {"codec", true},
                     {"quiet", false},
                     {"start", true},
                     {"duration", true},
                     {"end", true}}),
         runConvert, 1},
        {"waveform", "AUDIO OUT.png  draw the waveform",
         "usage: vmm waveform AUDIO OUT.png [--width W] [--height H]\n"
         "\n"
         "Draws the lowest and highest sample of every pixel column, one lane per\n"
         "channel, above a time axis with ticks labelled in seconds.\n"
         "\n"
         "  --width W         picture width in pixels (default 1200)\n"
         "  --height H        picture height in pixels, axis included (default 300)\n",
         withCommon({{"width", true}, {"height", true}}), runWaveform, 1},
        {"frame", "VIDEO INDEX OUT.png  save one frame",
         "usage: vmm frame VIDEO INDEX OUT.png\n"
         "       vmm frame VIDEO OUT.png --time S\n"
         "\n"
         "Saves frame INDEX (counted from 0 in presentation order) of VIDEO at its\n"
         "own size, or the frame shown at S seconds from the start. Only the frames\n"
         "from the key frame before it are decoded.\n"
         "\n"
         "  --time S          the frame shown at S seconds (the last one whose time\n"
         "                    is not after S)\n",
         withCommon({{"time", true}}), runFrame, 1},
        {"contact", "VIDEO OUT.png  make a contact sheet of evenly spaced frames",
         "usage: vmm contact VIDEO OUT.png [--columns N] [--count M] [--thumb-width W]\n"
         "\n"
         "Lays out M frames taken at even spacing through VIDEO in rows of N.\n"
         "The sheet is N x W + (N + 1) x 4 pixels wide.\n"
         "\n"
         "  --columns N       pictures per row (default 4)\n"
         "  --count M         pictures in all (default 12; at most the frame count)\n"
         "  --thumb-width W   width of each picture (default: the frame's, at most 240)\n",
         withCommon({{"columns", true}, {"count", true}, {"thumb-width", true}}), runContact, 1},
        {"make-tone", "OUT  write a test tone",
         "usage: vmm make-tone OUT [--seconds S] [--rate R] [--channels C] [--freq F]\n"
         "                         [--type T | --bits N]\n"
         "\n"
         "Writes a sine tone with a slow swell; channel c sounds at F x (1 + c/2).\n"
         "\n"
         "  --seconds S       length (default 2)\n"
         "  --rate R          sample rate (default 44100)\n"
         "  --channels C      channels (default 2)\n"
         "  --freq F          frequency of channel 0 in Hz (default 440)\n"
         "  --type T, --bits N  sample type stored, as for convert (default int16)\n",
         withCommon({{"seconds", true},
                     {"rate", true},
                     {"channels", true},
                     {"freq", true},
                     {"type", true},
                     {"bits", true}}),
         runMakeTone},
        {"make-pattern", "OUT  write a moving test pattern",
         "usage: vmm make-pattern OUT [--frames N] [--width W] [--height H] [--rate R]\n"
         "                            [--gray] [--lossy] [--mjpeg]\n"
         "\n"
         "Writes colour bars, a grey ramp, a square crossing the picture and the\n"
         "frame number.\n"
         "\n"
         "  --frames N        frames (default 48)\n"
         "  --width W         width (default 320)\n"
         "  --height H        height (default 240)\n"
         "  --rate R          frames per second (default 24)\n"
         "  --gray            one grey band instead of three colour bands\n"
         "  --lossy           lossy .mj2\n"
         "  --mjpeg           Motion JPEG .avi\n",
         withCommon({{"frames", true},
                     {"width", true},
                     {"height", true},
                     {"rate", true},
                     {"gray", false},
                     {"lossy", false},
                     {"mjpeg", false}}),
         runMakePattern},
    };
    return table;
}

namespace {

// The caller picks the stream: standard output when the overview was asked for, standard error
// when it accompanies a usage error, so that it never mixes with redirected output.
void printOverview(std::FILE* to) {
    std::fputs(kOverview, to);
    // The column of 13 fits the longest name, make-pattern with 12 letters, plus one space. A
    // longer name would push its synopsis out of line.
    for (const auto& command : commands()) std::fprintf(to, "  %-13s%s\n", command.name, command.synopsis);
    std::fputs(kExitCodes, to);
}

// Finds the command, parses its arguments, runs it and turns whatever it throws into a message and
// an exit code. Commands therefore report failure by throwing and need not print errors
// themselves.
int run(int argc, char** argv) {
    // Leaves out the program name, so args[0] is the command.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        printOverview(stderr);
        return EXIT_USAGE;
    }
    // Recognised only as the first argument. A --help after a command name reaches that command's
    // own help further down.
    if (args[0] == "--help" || args[0] == "help" || args[0] == "-h") {
        printOverview(stdout);
        return EXIT_OK;
    }
    if (args[0] == "--version") {
        std::printf("vmm, vennetmultimedia %s\n", vennetmultimedia_version);
        return EXIT_OK;
    }
    const Command* command = nullptr;
    // Names must match exactly, including case. The loop does not stop at a match, so with
    // duplicate names the last row would win.
    for (const auto& c : commands())
        if (args[0] == c.name) command = &c;
    if (!command) {
        std::fprintf(stderr, "vmm: unknown command '%s'\n\n", args[0].c_str());
        printOverview(stderr);
        return EXIT_USAGE;
    }
    const char* name = command->name;
    // Outlives the handlers below, whose messages name the pipes as given.
    std::optional<PipedInputs> piped;
    // Parsing and preparing the inputs happen inside the try as well, so their errors get the same
    // messages and exit codes as those of the command. The handlers for FileError and MediaError
    // have to come before the one for std::exception, their base; otherwise a FileError would end
    // with 1 instead of 3.
    try {
        // Without this the command name would be parsed as the first positional argument, and
        // waveform would take it for its AUDIO file.
        args.erase(args.begin());
        CommandLine line = parseCommandLine(args, command->options);
        // Tested before the inputs are prepared and before the command counts its arguments, so
        // "vmm waveform --help" works without any file names.
        if (line.has("help")) {
            std::printf("%s\n%s", command->help, kCommonHelp);
            return EXIT_OK;
        }
        // The min covers calls with too few arguments: "vmm waveform" alone gives 0 here and not
        // 1, which would run past the end of the list below. The command itself then complains
        // through expectPositional. For "vmm frame VIDEO INDEX OUT.png" the count is 1, so the
        // index and the output are left out.
        const std::size_t inputCount =
            command->inputs < 0 ? line.positional.size()
                                : std::min<std::size_t>(line.positional.size(), static_cast<std::size_t>(command->inputs));
        // Has to happen before the command runs, because the command opens the inputs.
        piped.emplace(std::vector<std::string>(line.positional.begin(), line.positional.begin() + inputCount));
        // The command's return value becomes the exit code unless it throws.
        return command->run(line);
    } catch (const UsageError& e) {
        // For "vmm waveform a.wav" this prints "vmm waveform: expects AUDIO and OUT.png, got 1
        // argument(s)" and then the hint about --help. Only usage errors get the hint.
        std::fprintf(stderr, "vmm %s: %s\nTry 'vmm %s --help'.\n", name, e.what(), name);
        return EXIT_USAGE;
    } catch (const FileError& e) {
        std::fprintf(stderr, "vmm %s: %s\n", name, e.what());
        return EXIT_FILE;
    } catch (const MediaError& e) {
        std::fprintf(stderr, "vmm %s: %s\n", name, e.what());
        // Shares code 1 with library failures, so a script cannot tell the two apart by the exit
        // code, only by the message.
        return EXIT_LIBRARY;
    } catch (const mm::Exception& e) {
        // Tell failures apart by the identifier, as the library asks.
        std::string id = e.name();
        // The detail (file, plug-in, the codec library's words) says why.
        if (e.detail().empty())
            std::fprintf(stderr, "vmm %s: %s: %s\n", name, e.name(), e.what());
        else
            std::fprintf(stderr, "vmm %s: %s: %s (%s)\n", name, e.name(), e.what(), asGiven(e.detail()).c_str());
        // The two identifiers that concern a missing file or folder give the same code as the
        // tool's own FileError, so a script sees 3 whichever side noticed it. Anything else from
        // the library gives 1. Holding the identifier in a std::string makes == compare the text
        // and not pointers.
        return id == "InputFileNotFound" || id == "OutputFileLocationNotFound" ? EXIT_FILE : EXIT_LIBRARY;
    } catch (const std::exception& e) {
        // Catches the remaining standard exceptions, such as a failed allocation. The text passes
        // through asGiven here too, as the library's detail does above.
        std::fprintf(stderr, "vmm %s: %s\n", name, asGiven(e.what()).c_str());
        return EXIT_LIBRARY;
    }
}

}  // namespace

}  // namespace vmm

// run sits in an unnamed namespace inside vmm, so it can be reached as vmm::run from this file
// only. Its result becomes the exit status of the process.
int main(int argc, char** argv) { return vmm::run(argc, argv); }
