// The visualiser: the plug-in's still picture, centred in a white window,
// drawn into the host's drawing window.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/plugin/ikivoro/ikivoro_fixture.h"

namespace {

constexpr int kPictureWidth = 261;
constexpr int kPictureHeight = 339;
constexpr std::uint32_t kWhite = 0xFFFFFF;

class IKivoroVisualiserTest : public kvtest::IKivoroTest {
protected:
    void SetUp() override {
        IKivoroTest::SetUp();
        logPath_ = useLog();
        ASSERT_EQ(host_.init(), vpi::kNoErr);
    }
    void TearDown() override { EXPECT_EQ(host_.cleanup(), vpi::kNoErr); }

    std::uint32_t at(int x, int y) { return host_.windows().pixel(host_.visualiserWindow(), x, y); }
    // The window's pixels in [x0, x0 + w) x [y0, y0 + h), row by row.
    std::vector<std::uint32_t> region(int x0, int y0, int w, int h) {
        std::vector<std::uint32_t> out;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) out.push_back(at(x, y));
        return out;
    }
    // Whether every pixel outside the rectangle is white.
    bool whiteOutside(int width, int height, int x0, int y0, int w, int h) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const bool inside = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
                if (!inside && at(x, y) != kWhite) return false;
            }
        return true;
    }

    std::string logPath_;
};

TEST_F(IKivoroVisualiserTest, DrawsThePictureCentredOnWhiteWhateverTheWindowSize) {
    // 400 x 500: the picture's corner at ((400 - 261) / 2, (500 - 339) / 2).
    ASSERT_EQ(host_.showVisualiser(400, 500), vpi::kNoErr);
    EXPECT_TRUE(host_.windows().isVisible(host_.visualiserWindow()));
    EXPECT_EQ(host_.windows().updateCount(host_.visualiserWindow()), 1);
    EXPECT_TRUE(whiteOutside(400, 500, 69, 80, kPictureWidth, kPictureHeight));
    const std::vector<std::uint32_t> picture = region(69, 80, kPictureWidth, kPictureHeight);
    // The picture has its own colours at its edges and inside.
    for (std::uint32_t p : {picture.front(), picture.back(), picture[picture.size() / 2]})
        EXPECT_NE(p, kWhite);
    EXPECT_NE(picture.front(), picture[picture.size() / 2]);

    // Odd sizes round down: 300 x 341 puts the corner at (19, 1).
    ASSERT_EQ(host_.hideVisualiser(), vpi::kNoErr);
    ASSERT_EQ(host_.showVisualiser(300, 341), vpi::kNoErr);
    EXPECT_TRUE(whiteOutside(300, 341, 19, 1, kPictureWidth, kPictureHeight));
    EXPECT_EQ(region(19, 1, kPictureWidth, kPictureHeight), picture);

    // A window smaller than the picture shows its middle: corner at (-30, -69).
    ASSERT_EQ(host_.hideVisualiser(), vpi::kNoErr);
    ASSERT_EQ(host_.showVisualiser(201, 201), vpi::kNoErr);
    for (int y : {0, 100, 200})
        for (int x : {0, 100, 200})
            EXPECT_EQ(at(x, y), picture[std::size_t(y + 69) * kPictureWidth + (x + 30)])
                << x << "," << y;
}

TEST_F(IKivoroVisualiserTest, RedrawsOnUpdateAndDisplayChangeAndLetsThePictureGoAtHide) {
    ASSERT_EQ(host_.showVisualiser(300, 400), vpi::kNoErr);
    const playerwin::WindowId window = host_.visualiserWindow();
    EXPECT_EQ(host_.windows().bitmapCount(), 1u);
    // Something else painted over the window: the next update repaints it.
    host_.windows().fillRect(window, {0, 0, 300, 400}, 0x123456);
    EXPECT_EQ(host_.sendVisual(vpi::fourCc("vupd")), vpi::kNoErr);
    EXPECT_EQ(host_.windows().pixel(window, 0, 0), kWhite);
    EXPECT_NE(host_.windows().pixel(window, 150, 200), 0x123456u);
    EXPECT_EQ(host_.sendVisual(vpi::fourCc("dchn")), vpi::kNoErr);
    EXPECT_EQ(host_.windows().updateCount(window), 3);
    // One picture, loaded once.
    EXPECT_EQ(host_.windows().bitmapCount(), 1u);
    EXPECT_EQ(host_.hideVisualiser(), vpi::kNoErr);
    EXPECT_EQ(host_.windows().bitmapCount(), 0u);
    // Without a window, an update draws nothing and loads nothing.
    EXPECT_EQ(host_.sendVisual(vpi::fourCc("vupd")), vpi::kNoErr);
    EXPECT_EQ(host_.windows().bitmapCount(), 0u);
}

TEST_F(IKivoroVisualiserTest, APictureThatCannotBeLoadedIsLoggedAndTriedAgainAtTheNextDraw) {
    host_.windows().failNextBitmap();
    ASSERT_EQ(host_.showVisualiser(300, 400), vpi::kNoErr);
    EXPECT_TRUE(whiteOutside(300, 400, 0, 0, 0, 0));
    EXPECT_NE(
        kvtest::readFile(logPath_).find("_drawPlugin: unable to load the captain bitmap resource"),
        std::string::npos);
    EXPECT_EQ(host_.sendVisual(vpi::fourCc("vupd")), vpi::kNoErr);
    EXPECT_EQ(host_.windows().bitmapCount(), 1u);
    EXPECT_NE(at(150, 200), kWhite);
    EXPECT_EQ(host_.hideVisualiser(), vpi::kNoErr);
}

}  // namespace
