/*
 * Checks the artwork behind the skin's resource ids: size, pixel format, stray magenta, the
 * brightness of the hot variants and the fit of the background under the controls. The
 * parametrised cases walk one table of ids and sizes, while the others load images by id and
 * compare their pixels. An id without artwork must give a null image or icon.
 */
#include "controls/qt/skin_resources.h"

#include <gtest/gtest.h>

namespace
{
struct ArtCase
{
    unsigned nID;
    int nWidth;
    int nHeight;
};

// A bitmap gets its size and magenta checks only through a row here.
const ArtCase kArt[] = {
    {IDR_MAINFRAME, 32, 32}, {IDB_BACKGROUND, 625, 390}, {IDB_CLOSE, 14, 14}, {IDB_CLOSE_HOT, 14, 14},
    {IDB_MINIMIZE, 14, 14},  {IDB_MINIMIZE_HOT, 14, 14}, {IDB_EXIT, 102, 23}, {IDB_EXIT_HOT, 102, 23},
    {IDB_START, 102, 23},    {IDB_START_HOT, 102, 23},   {IDB_VOTE, 102, 23}, {IDB_VOTE_HOT, 102, 23},
    {IDB_PLAY, 102, 23},     {IDB_PLAY_HOT, 102, 23},
};

class ArtTest : public ::testing::TestWithParam<ArtCase>
{
};

TEST_P(ArtTest, HasItsSizeAndNoMagentaPixel)
{
    const ArtCase& c = GetParam();
    const QImage image = LoadBitmapResource(c.nID);
    ASSERT_FALSE(image.isNull()) << c.nID;
    EXPECT_EQ(image.width(), c.nWidth) << c.nID;
    EXPECT_EQ(image.height(), c.nHeight) << c.nID;
    EXPECT_EQ(image.format(), QImage::Format_RGB32);

    // Read the file itself too: the loader's conversion must not be what hides a magenta pixel.
    const QImage raw = QImage(SkinResourcePath(c.nID)).convertToFormat(QImage::Format_ARGB32);
    // Also catches a file that could not be read: its size would be empty, and the loop below
    // would pass without looking at a pixel.
    ASSERT_EQ(raw.size(), image.size());
    int nMagenta = 0;
    for (int y = 0; y < raw.height(); ++y)
    {
        for (int x = 0; x < raw.width(); ++x)
        {
            const QRgb pixel = raw.pixel(x, y);
            // Only exact, not fully transparent magenta counts.
            if (qAlpha(pixel) != 0 && qRed(pixel) == 255 && qGreen(pixel) == 0 && qBlue(pixel) == 255)
            {
                ++nMagenta;
            }
        }
    }
    EXPECT_EQ(nMagenta, 0) << c.nID;
}

// The id becomes the test name, and names must be unique, so an id may appear in the table only
// once.
INSTANTIATE_TEST_SUITE_P(Resources, ArtTest, ::testing::ValuesIn(kArt),
                         [](const ::testing::TestParamInfo<ArtCase>& info)
                         { return "Id" + std::to_string(info.param.nID); });

TEST(SkinResources, UnknownIdsGiveNothing)
{
    EXPECT_TRUE(LoadBitmapResource(0).isNull());
    EXPECT_TRUE(LoadBitmapResource(132).isNull());
    EXPECT_TRUE(LoadBitmapResource(99999).isNull());
    EXPECT_TRUE(LoadIconResource(0).isNull());
    EXPECT_FALSE(LoadIconResource(IDR_MAINFRAME).isNull());
}

// Averages weighted brightness on a scale of 0 to 255 and ignores alpha. A null image gives 0.0 /
// 0, which is not a number, so the comparison using it fails.
double MeanLuma(const QImage& image)
{
    double dSum = 0.0;
    for (int y = 0; y < image.height(); ++y)
    {
        for (int x = 0; x < image.width(); ++x)
        {
            const QRgb p = image.pixel(x, y);
            dSum += 0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p);
        }
    }
    return dSum / (image.width() * image.height());
}

TEST(SkinResources, HotImagesAreClearlyBrighterThanNormal)
{
    const std::pair<unsigned, unsigned> pairs[] = {{IDB_START, IDB_START_HOT}, {IDB_PLAY, IDB_PLAY_HOT},
                                                   {IDB_VOTE, IDB_VOTE_HOT},   {IDB_EXIT, IDB_EXIT_HOT},
                                                   {IDB_CLOSE, IDB_CLOSE_HOT}, {IDB_MINIMIZE, IDB_MINIMIZE_HOT}};
    for (const auto& [nNormal, nHot] : pairs)
    {
        const double dNormal = MeanLuma(LoadBitmapResource(nNormal));
        const double dHot = MeanLuma(LoadBitmapResource(nHot));
        // A normal image averaging 80 needs a hot one above 100.
        EXPECT_GT(dHot, dNormal * 1.25) << nNormal << " / " << nHot;
    }
}

TEST(SkinResources, BackgroundLinesUpWithTheLayout)
{
    const QImage skin = LoadBitmapResource(IDB_BACKGROUND);
    ASSERT_FALSE(skin.isNull());
    // The bar tracks sit exactly under the two progress bars, in their track colour, framed by another colour.
    const QRgb crTrack = qRgb(243, 237, 225);
    for (const QRect& rcBar : {QRect(113, 300, 490, 9), QRect(113, 315, 490, 9)})
    {
        for (int y = rcBar.top(); y <= rcBar.bottom(); ++y)
        {
            for (int x = rcBar.left(); x <= rcBar.right(); ++x)
            {
                ASSERT_EQ(skin.pixel(x, y), crTrack) << x << "," << y;
            }
        }
        // QRect's right and bottom are the last pixels inside, 602 and 308 for the first bar, so
        // one step further is the frame.
        EXPECT_NE(skin.pixel(rcBar.left() - 1, rcBar.top()), crTrack);
        EXPECT_NE(skin.pixel(rcBar.right() + 1, rcBar.top()), crTrack);
        EXPECT_NE(skin.pixel(rcBar.left(), rcBar.top() - 1), crTrack);
        EXPECT_NE(skin.pixel(rcBar.left(), rcBar.bottom() + 1), crTrack);
    }
    // The status line (113, 283, 490 x 14) shows the skin from (113, 285): the band under both is even from top
    // to bottom, so the two-row shift cannot be seen.
    for (int x = 113; x < 113 + 490; ++x)
    {
        // Rows 283 to 298 are compared with the top row column by column, so colours may vary
        // across the band but not down it.
        for (int y = 283; y < 285 + 14; ++y)
        {
            ASSERT_EQ(skin.pixel(x, y), skin.pixel(x, 283)) << x << "," << y;
        }
    }
}
} // namespace
