// The device's own conversions, tested on their own: the blocked transpose and
// the frame rate as a rational.
#include <cstdint>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "EncoderFormat.hpp"
#include "PlaneTranspose.hpp"

namespace {

struct TransposeCase {
    std::size_t rows;
    std::size_t cols;
    std::size_t padding;  // extra elements at the end of each source row
};

class TransposeTest : public ::testing::TestWithParam<TransposeCase> {};

TEST_P(TransposeTest, EveryElementLandsAtItsColumnMajorIndex) {
    const auto [rows, cols, padding] = GetParam();
    const std::size_t stride = cols + padding;
    std::vector<std::uint16_t> source(rows * stride);
    std::iota(source.begin(), source.end(), std::uint16_t{1});
    std::vector<std::uint16_t> target(rows * cols, 0);
    vmm::video::transposeToColumns(source.data(), static_cast<std::ptrdiff_t>(stride), rows, cols, target.data());
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c)
            ASSERT_EQ(target[r + rows * c], source[r * stride + c]) << "r=" << r << " c=" << c;
}

TEST_P(TransposeTest, BottomUpRowsReadWithANegativeStride) {
    const auto [rows, cols, padding] = GetParam();
    const std::size_t stride = cols + padding;
    std::vector<std::uint8_t> source(rows * stride);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<std::uint8_t> target(rows * cols, 0);
    // Row 0 of the picture is the last row in memory.
    vmm::video::transposeToColumns(source.data() + (rows - 1) * stride, -static_cast<std::ptrdiff_t>(stride), rows, cols,
                                   target.data());
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c)
            ASSERT_EQ(target[r + rows * c], source[(rows - 1 - r) * stride + c]) << "r=" << r << " c=" << c;
}

// Sizes below, at and across the 32-element blocks.
const TransposeCase TRANSPOSE_CASES[] = {{1, 1, 0}, {1, 37, 3}, {37, 1, 0}, {32, 32, 0}, {33, 65, 11}, {70, 31, 1}};
INSTANTIATE_TEST_SUITE_P(Sizes, TransposeTest, ::testing::ValuesIn(TRANSPOSE_CASES),
                         [](const auto& info) {
                             return std::to_string(info.param.rows) + "x" + std::to_string(info.param.cols) + "pad" +
                                    std::to_string(info.param.padding);
                         });

struct RateCase {
    double fps;
    int num;
    int den;
};

class FrameRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(FrameRateTest, BecomesTheExactRational) {
    const AVRational rate = vmm::video::exactFrameRate(GetParam().fps);
    EXPECT_EQ(rate.num, GetParam().num);
    EXPECT_EQ(rate.den, GetParam().den);
}

const RateCase RATE_CASES[] = {
    {25, 25, 1},           {30, 30, 1},           {1, 1, 1},        {29.97, 30000, 1001}, {23.976, 24000, 1001},
    {59.94, 60000, 1001},  {30000.0 / 1001, 30000, 1001},          {12.5, 25, 2},        {0.5, 1, 2},
    {29.9, 299, 10},
};
INSTANTIATE_TEST_SUITE_P(Rates, FrameRateTest, ::testing::ValuesIn(RATE_CASES), [](const auto& info) {
    return "case" + std::to_string(info.index) + "_" + std::to_string(info.param.num) + "_" + std::to_string(info.param.den);
});

}  // namespace
