// Peer: writes the same generated audio with libsndfile, interleaved as it
// takes it: int16 to 16-bit WAV and FLAC, float to OGG Vorbis at the
// compression level our writer's default quality (0.5) asks for.
#include <string>
#include <vector>

#include <sndfile.h>

#include "BenchCommon.hpp"

// Chooses the format from the extension, then generates and writes one block at a time until the
// asked length is reached. A short write or a failed close ends the run before anything is
// reported.
int main(int argc, char** argv) {
    if (argc != 4) bench::fail("usage: sndfile_write OUT BLOCK SECONDS");
    const std::string path = argv[1];
    const std::size_t block = bench::parseCount(argv[2]);
    const std::size_t total = bench::parseCount(argv[3]) * bench::kRate;
    // Without a dot, npos + 1 wraps to 0 and the whole path counts as the extension, which the
    // chain below then rejects.
    const std::string ext = path.substr(path.find_last_of('.') + 1);
    SF_INFO info{};
    info.samplerate = bench::kRate;
    info.channels = bench::kChannels;
    if (ext == "wav")
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    else if (ext == "flac")
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    else if (ext == "ogg")
        info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    else
        bench::fail("libsndfile does not write ." + ext);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) bench::fail(sf_strerror(nullptr));
    const bool pcm = ext != "ogg";
    if (!pcm) {
        double level = 0.5;
        // The level must be set before the first samples are written, and libsndfile takes it as a
        // double.
        sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    }
    const bench::SignalTable table;
    std::vector<std::int16_t> shorts(block * bench::kChannels);
    std::vector<float> floats(block * bench::kChannels);
    for (std::size_t done = 0; done < total;) {
        // The last block may be shorter: 44100 samples in blocks of 1024 make 43 full blocks and
        // one of 68.
        const std::size_t n = std::min(block, total - done);
        sf_count_t written;
        if (pcm) {
            bench::interleavedBlock(table.int16, done, n, shorts.data());
            written = sf_writef_short(file, shorts.data(), static_cast<sf_count_t>(n));
        } else {
            bench::interleavedBlock(table.single, done, n, floats.data());
            written = sf_writef_float(file, floats.data(), static_cast<sf_count_t>(n));
        }
        if (written != static_cast<sf_count_t>(n)) bench::fail("short write");
        done += n;
    }
    // The return value matters because an encoder may still have data to write out when the file
    // is closed.
    if (sf_close(file) != 0) bench::fail("close failed");
    bench::report("sndfile_write", total, 0);
    return 0;
}
