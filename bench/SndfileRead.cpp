// Peer: reads a whole audio file with libsndfile into interleaved buffers of
// the type our reader delivers for it (int16, packed int24, float).
#include <memory>
#include <vector>

#include <sndfile.h>

#include "BenchCommon.hpp"

// Opens the file, chooses one of three read loops by the sample subtype, and checksums the bytes
// each read delivers. Each loop runs until a read returns 0 frames, and the buffers are sized
// once, for a full block of all channels.
int main(int argc, char** argv) {
    if (argc != 3) bench::fail("usage: sndfile_read FILE BLOCK");
    const std::size_t block = bench::parseCount(argv[2]);
    SF_INFO info{};
    SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
    if (file == nullptr) bench::fail(sf_strerror(nullptr));
    // The mask drops the container and byte-order bits, so 16-bit WAV and 16-bit FLAC take the
    // same branch.
    const int sub = info.format & SF_FORMAT_SUBMASK;
    const std::size_t ch = static_cast<std::size_t>(info.channels);
    std::uint64_t frames = 0;
    bench::StreamChecksum sum;
    if (sub == SF_FORMAT_PCM_16) {
        std::vector<short> buf(block * ch);
        while (sf_count_t got = sf_readf_short(file, buf.data(), static_cast<sf_count_t>(block))) {
            // Only the frames just read are summed; after a short last read the buffer's tail
            // still holds old samples.
            sum.add(reinterpret_cast<unsigned char*>(buf.data()), got * ch * 2);
            frames += got;
        }
    } else if (sub == SF_FORMAT_PCM_24) {
        // libsndfile has no packed 24-bit read: ints, then three bytes each.
        std::vector<int> wide(block * ch);
        std::vector<unsigned char> buf(block * ch * 3);
        while (sf_count_t got = sf_readf_int(file, wide.data(), static_cast<sf_count_t>(block))) {
            const std::size_t n = got * ch;
            for (std::size_t i = 0; i < n; ++i) {
                // The 24 bits arrive in the top of the int, so the shift drops the empty low byte:
                // 0x12345600 becomes 0x123456, stored as 56 34 12. Going through unsigned keeps
                // sign bits from being shifted in.
                const std::uint32_t v = static_cast<std::uint32_t>(wide[i]) >> 8;
                buf[3 * i] = static_cast<unsigned char>(v);
                buf[3 * i + 1] = static_cast<unsigned char>(v >> 8);
                buf[3 * i + 2] = static_cast<unsigned char>(v >> 16);
            }
            sum.add(buf.data(), n * 3);
            frames += got;
        }
    } else {
        // Every other subtype is read as float, whatever its stored width.
        std::vector<float> buf(block * ch);
        while (sf_count_t got = sf_readf_float(file, buf.data(), static_cast<sf_count_t>(block))) {
            sum.add(reinterpret_cast<unsigned char*>(buf.data()), got * ch * 4);
            frames += got;
        }
    }
    sf_close(file);
    bench::report("sndfile_read", frames, sum.value());
    return 0;
}
