// The toolkit's numbered images, the drawing layer and GetDIBits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/toolkit.h"
#include "platform/win32.h"

namespace ondavi::test {

namespace {

// Describes an uncompressed 32-bit picture, whose rows need no padding. The sign of the height
// sets the row order: positive puts the bottom row first, negative the top row.
BITMAPINFOHEADER Header(int width, int height) {
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    return header;
}

// Reads `lines` rows from `first` of image `number` with the given header
// height; the four bytes of each pixel as one little-endian word.
std::vector<uint32_t> Read(int number, int headerHeight, UINT first, UINT lines, int* copied) {
    const int w = toolkit::ImageWidth(number);
    // Every word starts as 0xDEADBEEF, so a test can tell a pixel that was written, even a black
    // one, from one that was left alone.
    std::vector<uint32_t> out(static_cast<size_t>(w) * lines + 1, 0xDEADBEEFu);  // one guard word
    BITMAPINFOHEADER header = Header(w, headerHeight);
    // GetDIBits needs the drawing context that StartDrawing returns, so the read happens between
    // the start and stop calls. No other drawing may be under way when a test calls this.
    const uintptr_t dc = toolkit::StartDrawing(number);
    *copied = GetDIBits(dc, toolkit::ImageBitmap(number), first, lines, out.data(), &header, DIB_RGB_COLORS);
    toolkit::StopDrawing();
    return out;
}

// Image numbers outlive a single test, so each test ends by releasing them all and the next can
// start again from number 0.
class Images : public ::testing::Test {
protected:
    void TearDown() override { toolkit::Release(); }
};

TEST_F(Images, NewImageIsBlackAndKnowsItsSize) {
    ASSERT_NE(toolkit::CreateImage(0, 5, 3), 0u);
    EXPECT_TRUE(toolkit::IsImage(0));
    EXPECT_EQ(toolkit::ImageWidth(0), 5);
    EXPECT_EQ(toolkit::ImageHeight(0), 3);
    EXPECT_NE(toolkit::ImageBitmap(0), 0u);
    int copied = 0;
    auto pixels = Read(0, 3, 0, 3, &copied);
    EXPECT_EQ(copied, 3);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(pixels[i], 0u) << i;
    // 5 * 3 = 15 pixels fill words 0 to 14; word 15 is the guard and must be untouched.
    EXPECT_EQ(pixels[15], 0xDEADBEEFu);
}

TEST_F(Images, AbsentImageAnswersZeros) {
    EXPECT_FALSE(toolkit::IsImage(4));
    EXPECT_EQ(toolkit::ImageWidth(4), 0);
    EXPECT_EQ(toolkit::ImageHeight(4), 0);
    EXPECT_EQ(toolkit::ImageBitmap(4), 0u);
    EXPECT_EQ(toolkit::StartDrawing(4), 0u);
    toolkit::Plot(0, 0, 0xFFFFFF);  // nothing being drawn on: no effect, no crash
    toolkit::FreeImage(4);
}

TEST_F(Images, BadSizesAreRefused) {
    struct Case {
        int w, h;
    };
    // Zero and negative sizes, one step past 16384 on either side, and a pair whose product, 2 to
    // the power of 60, does not fit in 32 bits. None may leave an image behind.
    for (Case c : {Case{0, 5}, Case{5, 0}, Case{-1, 5}, Case{5, -3}, Case{16385, 1}, Case{1, 16385},
                   Case{1 << 30, 1 << 30}}) {
        EXPECT_EQ(toolkit::CreateImage(1, c.w, c.h), 0u) << c.w << " x " << c.h;
        EXPECT_FALSE(toolkit::IsImage(1));
    }
    EXPECT_EQ(toolkit::CreateImage(-1, 5, 5), 0u);
}

TEST_F(Images, FreeRemovesTheImage) {
    ASSERT_NE(toolkit::CreateImage(2, 4, 4), 0u);
    toolkit::FreeImage(2);
    EXPECT_FALSE(toolkit::IsImage(2));
    EXPECT_EQ(toolkit::ImageBitmap(2), 0u);
}

// Plot takes an RGB value 0x00BBGGRR from the top-left; GetDIBits gives
// blue, green, red, 0 per pixel, bottom row first for a positive height.
TEST_F(Images, PlottedPixelsComeBackAsBlueGreenRedRowsBottomFirst) {
    ASSERT_NE(toolkit::CreateImage(0, 3, 2), 0u);
    ASSERT_NE(toolkit::StartDrawing(0), 0u);
    toolkit::Plot(0, 0, toolkit::RGB(245, 176, 0));  // top-left
    toolkit::Plot(2, 1, toolkit::RGB(1, 2, 3));      // bottom-right
    toolkit::Plot(1, 0, 0xFF000000u | toolkit::RGB(9, 8, 7));  // fourth byte dropped
    toolkit::StopDrawing();

    int copied = 0;
    auto bottomUp = Read(0, 2, 0, 2, &copied);
    ASSERT_EQ(copied, 2);
    const auto* bytes = reinterpret_cast<const uint8_t*>(bottomUp.data());
    // Row 0 of the DIB is the bottom row: its last pixel is (1, 2, 3).
    EXPECT_EQ(bytes[8], 3);
    EXPECT_EQ(bytes[9], 2);
    EXPECT_EQ(bytes[10], 1);
    EXPECT_EQ(bytes[11], 0);
    // Row 1 is the top row: (245, 176, 0) then (9, 8, 7).
    EXPECT_EQ(bytes[12], 0);
    EXPECT_EQ(bytes[13], 176);
    EXPECT_EQ(bytes[14], 245);
    EXPECT_EQ(bytes[15], 0);
    EXPECT_EQ(bottomUp[4], 0x00090807u);

    // The negative height turns the order round: the top row now fills words 0 to 2, and the
    // bottom-right pixel is word 1 * 3 + 2 = 5.
    auto topDown = Read(0, -2, 0, 2, &copied);
    ASSERT_EQ(copied, 2);
    EXPECT_EQ(topDown[0], 0x00F5B000u);
    EXPECT_EQ(topDown[1], 0x00090807u);
    EXPECT_EQ(topDown[5], 0x00010203u);
}

TEST_F(Images, PlotOutsideTheImageIsClipped) {
    ASSERT_NE(toolkit::CreateImage(0, 2, 2), 0u);
    toolkit::StartDrawing(0);
    // Each point lies one step outside a different edge. In pixels stored row by row, an unchecked
    // (2, 0) would land on (0, 1), so all four pixels are checked afterwards.
    for (auto [x, y] : {std::pair{-1, 0}, std::pair{0, -1}, std::pair{2, 0}, std::pair{0, 2}})
        toolkit::Plot(x, y, 0xFFFFFF);
    toolkit::StopDrawing();
    int copied = 0;
    auto pixels = Read(0, 2, 0, 2, &copied);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pixels[i], 0u) << i;
}

TEST_F(Images, PlotAfterStopDrawingDoesNothing) {
    ASSERT_NE(toolkit::CreateImage(0, 1, 1), 0u);
    toolkit::StartDrawing(0);
    toolkit::StopDrawing();
    toolkit::Plot(0, 0, 0xFFFFFF);
    int copied = 0;
    EXPECT_EQ(Read(0, 1, 0, 1, &copied)[0], 0u);
}

TEST_F(Images, FirstLineAndLineCountAreHonoured) {
    ASSERT_NE(toolkit::CreateImage(0, 1, 4), 0u);
    toolkit::StartDrawing(0);
    for (int y = 0; y < 4; ++y) toolkit::Plot(0, y, toolkit::RGB(y + 1, 0, 0));  // red = row + 1
    toolkit::StopDrawing();
    int copied = 0;
    // Scan lines 1 and 2 of a bottom-up DIB are rows 2 and 1.
    auto two = Read(0, 4, 1, 2, &copied);
    EXPECT_EQ(copied, 2);
    EXPECT_EQ(two[0], 0x00030000u);
    EXPECT_EQ(two[1], 0x00020000u);
    EXPECT_EQ(two[2], 0xDEADBEEFu);
    // More lines than remain: only those that exist.
    auto rest = Read(0, -4, 3, 5, &copied);
    EXPECT_EQ(copied, 1);
    EXPECT_EQ(rest[0], 0x00040000u);
    EXPECT_EQ(rest[1], 0xDEADBEEFu);
    Read(0, 4, 4, 1, &copied);
    EXPECT_EQ(copied, 0);
}

TEST_F(Images, GetDIBitsRefusesWhatItCannotDeliver) {
    ASSERT_NE(toolkit::CreateImage(0, 2, 2), 0u);
    std::vector<uint32_t> out(16, 0xDEADBEEFu);
    const uintptr_t bitmap = toolkit::ImageBitmap(0);
    const uintptr_t dc = toolkit::StartDrawing(0);
    // Each case spoils one thing in a call that would otherwise succeed, so a refusal can be
    // traced to that one thing.
    struct Case {
        const char* what;
        BITMAPINFOHEADER header;
        uintptr_t dc, bitmap;
    };
    BITMAPINFOHEADER bits24 = Header(2, 2);
    bits24.biBitCount = 24;
    BITMAPINFOHEADER rle = Header(2, 2);
    rle.biCompression = 1;
    const Case cases[] = {
        {"wider header", Header(3, 2), dc, bitmap}, {"taller header", Header(2, 3), dc, bitmap},
        {"24 bits", bits24, dc, bitmap},            {"compressed", rle, dc, bitmap},
        {"no drawing", Header(2, 2), 0, bitmap},    {"not a bitmap", Header(2, 2), dc, bitmap + 1},
    };
    for (const Case& c : cases) {
        // GetDIBits takes a pointer to a header it may write to, so it gets a copy and the table
        // stays constant.
        BITMAPINFOHEADER header = c.header;
        EXPECT_EQ(GetDIBits(c.dc, c.bitmap, 0, 2, out.data(), &header, DIB_RGB_COLORS), 0) << c.what;
    }
    EXPECT_EQ(GetDIBits(dc, bitmap, 0, 2, out.data(), nullptr, DIB_RGB_COLORS), 0);
    toolkit::StopDrawing();
    // A refusal must come before any output: after all the calls not one word of the buffer may
    // have changed.
    for (uint32_t word : out) EXPECT_EQ(word, 0xDEADBEEFu);
}

TEST_F(Images, RecreatingANumberGivesAFreshBlackImage) {
    ASSERT_NE(toolkit::CreateImage(0, 1, 1), 0u);
    toolkit::StartDrawing(0);
    toolkit::Plot(0, 0, 0xFFFFFF);
    toolkit::StopDrawing();
    // Uses the number again without FreeImage: the old image is replaced, with the new size and
    // none of the white pixel drawn before.
    ASSERT_NE(toolkit::CreateImage(0, 2, 1), 0u);
    EXPECT_EQ(toolkit::ImageWidth(0), 2);
    int copied = 0;
    auto pixels = Read(0, 1, 0, 1, &copied);
    EXPECT_EQ(pixels[0], 0u);
    EXPECT_EQ(pixels[1], 0u);
}

}  // namespace

}  // namespace ondavi::test
