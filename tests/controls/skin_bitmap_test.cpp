#include "controls/qt/skin_bitmap.h"

#include "controls/qt/skin_resources.h"
#include "widget_test_support.h"

#include <QWidget>
#include <gtest/gtest.h>

namespace
{
// A skin whose every pixel tells where it came from.
QImage PatternSkin(int nWidth, int nHeight)
{
    QImage image(nWidth, nHeight, QImage::Format_RGB32);
    for (int y = 0; y < nHeight; ++y)
    {
        for (int x = 0; x < nWidth; ++x)
        {
            // The factor 7 shares no divisor with 256, so red repeats only after 256 columns, and
            // likewise green with 11 for rows. Pixel (5, 7) becomes (35, 77, 100).
            image.setPixel(x, y, qRgb(x * 7 % 256, y * 11 % 256, 100));
        }
    }
    return image;
}

QImage Canvas(int nWidth, int nHeight)
{
    QImage image(nWidth, nHeight, QImage::Format_RGB32);
    // Blue is 3 here and 100 in the pattern, so an untouched canvas pixel cannot be mistaken for a
    // skin pixel.
    image.fill(qRgb(1, 2, 3));
    return image;
}

TEST(SkinBitmap, LoadSkinRecordsTheResourceSize)
{
    CSkinBitmap skin;
    // After a failed load the size stays 0 x 0.
    EXPECT_FALSE(skin.LoadSkin(99999u));
    EXPECT_EQ(skin.GetWidth(), 0);
    EXPECT_EQ(skin.GetHeight(), 0);
    ASSERT_TRUE(skin.LoadSkin(IDB_BACKGROUND));
    EXPECT_EQ(skin.GetWidth(), 625);
    EXPECT_EQ(skin.GetHeight(), 390);
}

TEST(SkinBitmap, BufferIsTheClientSizeAndASecondBeginReplacesIt)
{
    CSkinBitmap skin;
    ASSERT_TRUE(skin.LoadSkin(PatternSkin(8, 8)));
    QWidget big;
    big.resize(50, 30);
    QWidget small;
    small.resize(20, 10);
    EXPECT_FALSE(skin.HasBuffer());
    skin.BeginBuffer(&big);
    EXPECT_EQ(skin.GetBufferSize(), QSize(50, 30));
    // There is no EndBuffer in between: a second begin has to drop the first buffer and take the
    // new widget's size.
    skin.BeginBuffer(&small);
    EXPECT_EQ(skin.GetBufferSize(), QSize(20, 10));
}

TEST(SkinBitmap, DrawSkinDefaultsCopyTheWholeSkinToThePoint)
{
    const QImage pattern = PatternSkin(4, 3);
    CSkinBitmap skin;
    ASSERT_TRUE(skin.LoadSkin(pattern));
    QWidget wnd;
    wnd.resize(10, 8);
    QImage target = Canvas(10, 8);
    skin.BeginBuffer(&wnd);
    EXPECT_TRUE(skin.DrawSkin(2, 1));
    // A default QRect is empty, which asks EndBuffer to use the client rectangle and to write it
    // back.
    QRect rc;
    {
        QPainter dc(&target);
        skin.EndBuffer(&wnd, &rc, &dc, QPainter::CompositionMode_Source);
    }
    EXPECT_EQ(rc, QRect(0, 0, 10, 8)); // the empty rectangle became the client rectangle
    EXPECT_FALSE(skin.HasBuffer());
    for (int y = 0; y < 3; ++y)
    {
        for (int x = 0; x < 4; ++x)
        {
            EXPECT_EQ(target.pixel(2 + x, 1 + y), pattern.pixel(x, y)) << x << "," << y;
        }
    }
    // Outside the skin the buffer was never drawn: it replaced the canvas there too, but not with skin pixels.
    EXPECT_NE(target.pixel(0, 0), qRgb(1, 2, 3));
}

TEST(SkinBitmap, DrawSkinTakesThePieceAtTheSourcePoint)
{
    const QImage pattern = PatternSkin(12, 12);
    CSkinBitmap skin;
    ASSERT_TRUE(skin.LoadSkin(pattern));
    QWidget wnd;
    wnd.resize(3, 2);
    QImage target = Canvas(3, 2);
    skin.BeginBuffer(&wnd);
    // Target point, size, then source point: pixel (0, 0) of the buffer comes from (5, 7) of the
    // skin.
    skin.DrawSkin(0, 0, 3, 2, 5, 7);
    QRect rc;
    {
        QPainter dc(&target);
        skin.EndBuffer(&wnd, &rc, &dc);
    }
    for (int y = 0; y < 2; ++y)
    {
        for (int x = 0; x < 3; ++x)
        {
            EXPECT_EQ(target.pixel(x, y), pattern.pixel(5 + x, 7 + y));
        }
    }
}

TEST(SkinBitmap, EndBufferCopiesFromTheBufferOriginToTheRectangle)
{
    const QImage pattern = PatternSkin(6, 6);
    CSkinBitmap skin;
    ASSERT_TRUE(skin.LoadSkin(pattern));
    QWidget wnd;
    wnd.resize(6, 6);
    QImage target = Canvas(12, 12);
    skin.BeginBuffer(&wnd);
    skin.DrawSkin(0, 0);
    // The position applies to the target alone. Buffer pixel (0, 0) goes to (5, 4), and (1, 2)
    // goes to (6, 6), the last one of the 2 x 3 area.
    QRect rc(5, 4, 2, 3);
    {
        QPainter dc(&target);
        skin.EndBuffer(&wnd, &rc, &dc);
    }
    EXPECT_EQ(rc, QRect(5, 4, 2, 3));
    EXPECT_EQ(target.pixel(5, 4), pattern.pixel(0, 0));
    EXPECT_EQ(target.pixel(6, 6), pattern.pixel(1, 2));
    EXPECT_EQ(target.pixel(7, 4), qRgb(1, 2, 3)); // only the rectangle's size is copied
    EXPECT_EQ(target.pixel(4, 4), qRgb(1, 2, 3));
}

// The main window's use: an erase that draws the whole skin through the window's own painter.
class CSkinnedWindow : public QWidget
{
public:
    CSkinBitmap m_background;

protected:
    // With a null painter EndBuffer paints on the widget, which Qt permits only during a paint
    // event, so the whole cycle runs in here.
    void paintEvent(QPaintEvent*) override
    {
        m_background.BeginBuffer(this);
        m_background.DrawSkin(0, 0, 625, 390, -1, -1);
        QRect rcEmpty;
        m_background.EndBuffer(this, &rcEmpty, nullptr, QPainter::CompositionMode_Source);
    }
};

TEST(SkinBitmap, WithoutTargetTheWindowItselfIsPainted)
{
    CSkinnedWindow wnd;
    ASSERT_TRUE(wnd.m_background.LoadSkin(IDB_BACKGROUND));
    wnd.resize(625, 390);
    // grab() triggers paintEvent. The conversion removes the alpha channel, so that the comparison
    // with the skin is about colours.
    const QImage shown = wnd.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage skin = LoadBitmapResource(IDB_BACKGROUND);
    ASSERT_EQ(shown.size(), skin.size());
    EXPECT_EQ(shown, skin);
    EXPECT_FALSE(wnd.m_background.HasBuffer());
}
} // namespace
