/*
 * Produces small audio and video files with predictable content and gathers one file per format
 * for readers to open. The two write functions take a writer through set-up, open, block or frame
 * writes and close; samples come from planarBlock() and frame bytes from frameValue(), so a test
 * can work out what a reader should return. makeMediaFiles() calls them with the default sizes,
 * then runs shell commands for the other formats and returns a map from name to path. The folder
 * must exist beforehand, and removing it is left to the caller.
 */
#pragma once
// Small valid media files for the reliability tests, made once per test
// program: by our writers (samples and frames the tests can check) and by
// sox and ffmpeg (formats we only read).
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ReliabilitySupport.hpp"
#include "vennet/multimedia.hpp"

namespace reliability {

// About 0.45 s at the 44,100 Hz set below.
constexpr std::size_t MEDIA_FRAMES = 20000;  // audio frames per channel
constexpr std::size_t MEDIA_CHANNELS = 2;
constexpr std::size_t VIDEO_FRAMES = 12, VIDEO_WIDTH = 32, VIDEO_HEIGHT = 24;

inline void writeAudioFile(const std::string& path, std::size_t frames = MEDIA_FRAMES,
                           std::size_t channels = MEDIA_CHANNELS) {
    namespace vm = vennet::multimedia;
    vm::tmmfb2audiowriter writer(u16(path), AUDIO_DEVICE, AUDIO_CONVERTER, AUDIO_FILTER);
    writer.setSampleRate(44100);
    writer.setNumChannels(channels);
    writer.setInputDataType(AUDIO_INT16);
    const std::string ext = std::filesystem::path(path).extension().string();
    // These two extensions store samples in the type of the input; the others keep the type the
    // writer picks.
    if (ext == ".wav" || ext == ".flac") writer.setFileDataType(AUDIO_INT16);
    writer.open();
    for (std::size_t done = 0; done < frames; done += AUDIO_BLOCK) {
        // The last block holds the remainder, so the file gets exactly `frames` frames.
        const std::size_t n = std::min(AUDIO_BLOCK, frames - done);
        const std::vector<std::int16_t> block = planarBlock(done, n, channels);
        writer.writeAudio(reinterpret_cast<const unsigned char*>(block.data()), n, AUDIO_INT16);
    }
    writer.close();
}

inline void writeVideoFile(const std::string& path, MMFileType type, std::size_t frames = VIDEO_FRAMES) {
    namespace vm = vennet::multimedia;
    vm::tmmfb2videowriter writer(u16(path), VIDEO_DEVICE, VIDEO_CONVERTER, VIDEO_FILTER);
    writer.setWidth(VIDEO_WIDTH);
    writer.setHeight(VIDEO_HEIGHT);
    writer.setVideoDataType(VIDEO_UINT8);
    writer.setFourCC(FOURCC_RAW_3_PLANES);
    writer.setFrameRate(25);
    writer.setFileType(type);
    writer.open();
    std::vector<unsigned char> planes(3 * VIDEO_WIDTH * VIDEO_HEIGHT);
    // One plane is 32 * 24 = 768 bytes, so the three start at 0, 768 and 1536.
    const std::size_t plane = VIDEO_WIDTH * VIDEO_HEIGHT;
    for (std::size_t k = 0; k < frames; ++k) {
        // One value fills the whole frame, which lets a test tell frames apart by a single byte.
        std::fill(planes.begin(), planes.end(), frameValue(k));
        writer.writeVideo(planes.data(), planes.data() + plane, planes.data() + 2 * plane);
    }
    writer.close();
}

/** Name -> path of one file of every format read here, in `folder`; "" where a tool was missing. */
inline std::map<std::string, std::string> makeMediaFiles(const std::string& folder) {
    std::map<std::string, std::string> files;
    // `command` with @ where the output path goes.
    auto tool = [&](const std::string& name, std::string command) {
        const std::string path = folder + "/" + name;
        // The command must contain an @: without one, find() gives npos and replace() throws.
        command.replace(command.find('@'), 1, "'" + path + "'");
        // A non-zero exit status for another reason, such as an encoder the tool lacks, also
        // leaves "".
        files[name] = std::system((command + " >/dev/null 2>&1").c_str()) == 0 ? path : "";
    };
    for (const char* name : {"ours.wav", "ours.flac", "ours.ogg", "ours.m4a"}) {
        writeAudioFile(folder + "/" + name);
        files[name] = folder + "/" + name;
    }
    writeVideoFile(folder + "/ours.avi", MMFILE_UNCOMPRESSED_AVI);
    writeVideoFile(folder + "/ours.mp4", MMFILE_MPEG4);
    writeVideoFile(folder + "/ours.mj2", MMFILE_LOSSLESS_MJ2);
    for (const char* name : {"ours.avi", "ours.mp4", "ours.mj2"}) files[name] = folder + "/" + name;
    tool("sox.aiff", "sox -n -r 22050 -c 2 -b 16 @ synth 0.5 sine 440");
    tool("sox.au", "sox -n -r 22050 -c 1 -b 16 @ synth 0.5 sine 440");
    tool("ffmpeg.mp3", "ffmpeg -nostdin -y -f lavfi -i sine=sample_rate=22050:duration=0.5 -c:a libmp3lame @");
    tool("ffmpeg.opus", "ffmpeg -nostdin -y -f lavfi -i sine=sample_rate=48000:duration=0.5 -c:a libopus @");
    tool("mjpeg.avi", "ffmpeg -nostdin -y -f lavfi -i testsrc=size=32x24:rate=10:duration=1 -c:v mjpeg @");
    // Has a video and an audio track, so it can be read as either.
    tool("sound.mp4", "ffmpeg -nostdin -y -f lavfi -i testsrc=size=32x24:rate=10:duration=1 -f lavfi "
                      "-i sine=sample_rate=22050:duration=1 -shortest -c:v libx264 -pix_fmt yuv420p -c:a aac @");
    return files;
}

}  // namespace reliability
