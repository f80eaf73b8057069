// Peer: sf_seek to random samples, each followed by sf_readf of BLOCK
// samples per channel, in the type our reader delivers (int16 or float).
#include <vector>

#include <sndfile.h>

#include "BenchCommon.hpp"

// Draws the targets from the file's own length, then seeks and reads one block for each, adding
// what arrives to a running checksum.
int main(int argc, char** argv) {
    if (argc != 4) bench::fail("usage: sndfile_seek FILE SEEKS BLOCK");
    const std::size_t seeks = bench::parseCount(argv[2]);
    const std::size_t block = bench::parseCount(argv[3]);
    SF_INFO info{};
    SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
    if (file == nullptr) bench::fail(sf_strerror(nullptr));
    // Anything but 16-bit PCM is read as float. Both buffers are allocated before the loop, so no
    // seek pays for an allocation.
    const bool shorts = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    const std::size_t ch = static_cast<std::size_t>(info.channels);
    std::vector<short> s(block * ch);
    std::vector<float> f(block * ch);
    std::uint64_t frames = 0;
    bench::StreamChecksum sum;
    for (const std::uint64_t target : bench::seekTargets(static_cast<std::uint64_t>(info.frames), seeks)) {
        // The offset counts samples per channel, so it is not multiplied by the channel count.
        if (sf_seek(file, static_cast<sf_count_t>(target), SEEK_SET) < 0) bench::fail(sf_strerror(file));
        sf_count_t got;
        if (shorts) {
            got = sf_readf_short(file, s.data(), static_cast<sf_count_t>(block));
            sum.add(reinterpret_cast<unsigned char*>(s.data()), static_cast<std::size_t>(got) * ch * 2);
        } else {
            got = sf_readf_float(file, f.data(), static_cast<sf_count_t>(block));
            sum.add(reinterpret_cast<unsigned char*>(f.data()), static_cast<std::size_t>(got) * ch * 4);
        }
        // A target near the end gives a short read: in a file of 10000 samples, target 9900 with a
        // block of 1024 yields 100. Count and checksum both use what was read, not what was asked
        // for.
        frames += static_cast<std::uint64_t>(got);
    }
    sf_close(file);
    bench::report("sndfile_seek", frames, sum.value());
    return 0;
}
