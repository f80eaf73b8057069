// The device's own conversions, tested on their own: the blocked transpose,
// the frame rate as a rational and the scaler's making.
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "EncoderFormat.hpp"
#include "FfmpegCompat.hpp"
#include "vmmvideo/PlaneTranspose.hpp"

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

// Into columns further apart than the rows, as the transposed strips of a
// frame are laid out for the scaler.
TEST_P(TransposeTest, ColumnsLandAtTheirStride) {
    const auto [rows, cols, padding] = GetParam();
    const std::size_t stride = cols + padding, targetStride = rows + 5;
    std::vector<std::uint8_t> source(rows * stride);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 7 + i / 253);
    std::vector<std::uint8_t> target(targetStride * cols, 0xAB);
    vmm::video::transposeToColumns(source.data(), static_cast<std::ptrdiff_t>(stride), rows, cols, target.data(),
                                   targetStride);
    for (std::size_t c = 0; c < cols; ++c) {
        for (std::size_t r = 0; r < rows; ++r)
            ASSERT_EQ(target[r + targetStride * c], source[r * stride + c]) << "r=" << r << " c=" << c;
        for (std::size_t r = rows; r < targetStride; ++r) ASSERT_EQ(target[r + targetStride * c], 0xAB) << "gap written";
    }
}

// Packed 3-byte pixels to column planes, RGB and BGR, top-down and bottom-up,
// done in two column parts as the threads do it.
TEST_P(TransposeTest, PackedPixelsUnpackIntoTheirBandsColumnMajor) {
    const auto [rows, cols, padding] = GetParam();
    const std::size_t stride = 3 * cols + padding;
    std::vector<std::uint8_t> source(rows * stride);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 13 + i / 251);
    static constexpr int rgb[3] = {0, 1, 2}, bgr[3] = {2, 1, 0};
    for (const int* order : {rgb, bgr}) {
        for (const bool bottomUp : {false, true}) {
            SCOPED_TRACE(std::string(order == rgb ? "rgb" : "bgr") + (bottomUp ? " bottom-up" : ""));
            std::vector<std::uint8_t> target(3 * rows * cols, 0);
            std::uint8_t* const planes[3] = {target.data(), target.data() + rows * cols, target.data() + 2 * rows * cols};
            const std::uint8_t* first = bottomUp ? source.data() + (rows - 1) * stride : source.data();
            const std::ptrdiff_t step = bottomUp ? -static_cast<std::ptrdiff_t>(stride) : static_cast<std::ptrdiff_t>(stride);
            const std::size_t split = std::min(cols, std::size_t{16});
            vmm::video::unpackRowsToColumns(first, step, order, rows, cols, planes, 0, split);
            vmm::video::unpackRowsToColumns(first, step, order, rows, cols, planes, split, cols);
            for (std::size_t r = 0; r < rows; ++r) {
                const std::size_t row = bottomUp ? rows - 1 - r : r;
                for (std::size_t c = 0; c < cols; ++c)
                    for (int k = 0; k < 3; ++k)
                        ASSERT_EQ(planes[order[k]][r + rows * c], source[row * stride + 3 * c + k])
                            << "r=" << r << " c=" << c << " byte " << k;
            }
        }
    }
}

// A frame unpacked a band of rows at a time, each band from a buffer of its
// own rows only, as the device does with the scaler's slices; the bands'
// edges cut through the 16-row tiles.
TEST_P(TransposeTest, RowBandsFromTheirOwnBuffersMakeTheWholeFrame) {
    const auto [rows, cols, padding] = GetParam();
    const std::size_t stride = 3 * cols + padding;
    std::vector<std::uint8_t> source(rows * stride);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 29 + i / 253);
    static constexpr int rgb[3] = {0, 1, 2};
    std::vector<std::uint8_t> target(3 * rows * cols, 0);
    std::uint8_t* const planes[3] = {target.data(), target.data() + rows * cols, target.data() + 2 * rows * cols};
    for (std::size_t first = 0, band = 7; first < rows; first += band, band += 6) {
        const std::size_t end = std::min(rows, first + band);
        const std::vector<std::uint8_t> own(source.begin() + static_cast<std::ptrdiff_t>(first * stride),
                                            source.begin() + static_cast<std::ptrdiff_t>(end * stride));
        vmm::video::unpackRowBandToColumns(own.data(), static_cast<std::ptrdiff_t>(stride), rgb, rows, cols, planes,
                                           first, end, 0, cols);
    }
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c)
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(planes[k][r + rows * c], source[r * stride + 3 * c + k]) << "r=" << r << " c=" << c;
}

// Sizes below, at and across the 32-element blocks.
const TransposeCase TRANSPOSE_CASES[] = {{1, 1, 0}, {1, 37, 3}, {37, 1, 0}, {32, 32, 0}, {33, 65, 11}, {70, 31, 1}};
// Two strips with their own strides, transposed side by side: whole
// 16-row tiles, a remainder of rows, no rows, and strips narrower than a tile.
TEST(TransposePairTest, EachStripLandsInItsOwnColumns) {
    for (const std::size_t cols : {std::size_t{16}, std::size_t{7}}) {
        for (const std::size_t rows : {0, 1, 15, 16, 17, 45, 64}) {
            SCOPED_TRACE("rows " + std::to_string(rows) + " cols " + std::to_string(cols));
            const std::size_t loStride = 40, hiStride = 23, targetStride = rows + 3;
            std::vector<std::uint8_t> lo(rows * loStride + 1), hi(rows * hiStride + 1);
            for (std::size_t i = 0; i < lo.size(); ++i) lo[i] = static_cast<std::uint8_t>(i * 7 + 1);
            for (std::size_t i = 0; i < hi.size(); ++i) hi[i] = static_cast<std::uint8_t>(i * 11 + 5);
            std::vector<std::uint8_t> loTarget(targetStride * cols, 0xEE), hiTarget(targetStride * cols, 0xEE);
            vmm::video::transposePairToColumns(lo.data(), static_cast<std::ptrdiff_t>(loStride), hi.data(),
                                               static_cast<std::ptrdiff_t>(hiStride), rows, cols, loTarget.data(),
                                               hiTarget.data(), targetStride);
            for (std::size_t c = 0; c < cols; ++c) {
                for (std::size_t r = 0; r < rows; ++r) {
                    ASSERT_EQ(loTarget[r + targetStride * c], lo[r * loStride + c]) << "lo r=" << r << " c=" << c;
                    ASSERT_EQ(hiTarget[r + targetStride * c], hi[r * hiStride + c]) << "hi r=" << r << " c=" << c;
                }
                for (std::size_t r = rows; r < targetStride; ++r) {
                    ASSERT_EQ(loTarget[r + targetStride * c], 0xEE) << "lo gap written";
                    ASSERT_EQ(hiTarget[r + targetStride * c], 0xEE) << "hi gap written";
                }
            }
        }
    }
}

// Every length around the 16-pixel rounds: whole rounds, a remainder, none.
TEST(SplitPixelsTest, EachByteGoesToItsBandForEveryLength) {
    for (std::size_t count = 0; count <= 50; ++count) {
        SCOPED_TRACE("count " + std::to_string(count));
        std::vector<std::uint8_t> pixels(3 * count);
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 37 + 11);
        // One byte more per band, which must stay as it was.
        std::vector<std::uint8_t> bands[3];
        for (auto& band : bands) band.assign(count + 1, 0xCD);
        std::uint8_t* const out[3] = {bands[0].data(), bands[1].data(), bands[2].data()};
        vmm::video::splitPixels(pixels.data(), count, out);
        for (int k = 0; k < 3; ++k) {
            for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(bands[k][i], pixels[3 * i + k]) << "band " << k << " pixel " << i;
            ASSERT_EQ(bands[k][count], 0xCD) << "band " << k << " written past its end";
        }
    }
}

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

// A fuzzed file can ask for pictures libswscale refuses to scale (here a
// downscale too steep for one pass and too small in area for two). The
// answer is null with nothing left behind, at any thread count: the
// sanitizer build's leak check sees a threaded scaler's failed slice.
class ScalerTest : public ::testing::TestWithParam<int> {};

TEST_P(ScalerTest, RefusedSizesGiveNullAndTakenOnesConvert) {
    const int threads = GetParam();
    EXPECT_EQ(vmm::video::makeScaler(29540, 16, AV_PIX_FMT_PAL8, 16, 29540, AV_PIX_FMT_GBRP, SWS_BICUBIC, threads),
              nullptr);

    vmm::video::SwsPtr sws(
        vmm::video::makeScaler(64, 48, AV_PIX_FMT_YUV420P, 32, 24, AV_PIX_FMT_GBRP, SWS_BICUBIC, threads));
    ASSERT_NE(sws, nullptr);
    vmm::video::FramePtr in(av_frame_alloc()), out(av_frame_alloc());
    ASSERT_TRUE(in && out);
    in->format = AV_PIX_FMT_YUV420P;
    in->width = 64;
    in->height = 48;
    out->format = AV_PIX_FMT_GBRP;
    out->width = 32;
    out->height = 24;
    ASSERT_GE(av_frame_get_buffer(in.get(), 0), 0);
    ASSERT_GE(av_frame_get_buffer(out.get(), 0), 0);
    // Mid gray in, mid gray out: Y 126 at limited range is about 127 in RGB.
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < (p == 0 ? 48 : 24); ++y)
            std::fill_n(in->data[p] + y * in->linesize[p], p == 0 ? 64 : 32, p == 0 ? 126 : 128);
    ASSERT_GE(vmm::video::scaleFrame(sws.get(), out.get(), in.get()), 0);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x) ASSERT_NEAR(out->data[p][y * out->linesize[p] + x], 127, 2) << p << " " << y << " " << x;
}

INSTANTIATE_TEST_SUITE_P(Threads, ScalerTest, ::testing::Values(1, 0, 3),
                         [](const auto& info) { return "threads" + std::to_string(info.param); });

}  // namespace
