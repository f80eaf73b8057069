#include "pellorplugin/BlockCopy.hpp"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Every placement of the destination a page's first bytes after the source,
// the ones copied backwards among them, and lengths with a tail that is not a
// whole piece: the copy is the source byte for byte and writes nothing
// around it.
TEST(BlockCopy, CopiesExactlyWhereverTheDestinationLies) {
    const std::size_t page = 4096;
    std::vector<unsigned char> source(3 * page);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 7 + i / 251);
    std::vector<unsigned char> target(4 * page + 256);
    const auto base = reinterpret_cast<std::uintptr_t>(target.data());
    const std::size_t align = (page - ((base - reinterpret_cast<std::uintptr_t>(source.data())) & (page - 1))) & (page - 1);
    for (std::size_t bytes : {std::size_t{100}, std::size_t{2049}, std::size_t{4096}, std::size_t{8192 + 13}}) {
        for (std::size_t ahead = 0; ahead <= 40; ++ahead) {
            SCOPED_TRACE("bytes " + std::to_string(bytes) + ", ahead " + std::to_string(ahead));
            std::fill(target.begin(), target.end(), 0xEE);
            unsigned char* to = target.data() + align + ahead + 64;  // source and target share their page offset + ahead
            ASSERT_LE(to + bytes + 1, target.data() + target.size());
            ASSERT_EQ((reinterpret_cast<std::uintptr_t>(to) - reinterpret_cast<std::uintptr_t>(source.data() + 64)) & (page - 1),
                      ahead);
            pellorplugin::copyBlock(to, source.data() + 64, bytes);
            EXPECT_TRUE(std::equal(to, to + bytes, source.begin() + 64));
            EXPECT_EQ(to[-1], 0xEE);
            EXPECT_EQ(to[bytes], 0xEE);
        }
    }
}

}  // namespace
