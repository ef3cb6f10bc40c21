#include "controls/qt/buffer_dc.h"

#include <QPicture>
#include <gtest/gtest.h>

namespace
{
const QRgb kBlue = qRgb(0, 0, 255);
const QRgb kRed = qRgb(255, 0, 0);

QImage BlueCanvas()
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(kBlue);
    return image;
}

TEST(BufferDC, DrawsOffScreenAndCopiesOnlyTheClipBoxAtItsPlace)
{
    QImage target = BlueCanvas();
    {
        QPainter dc(&target);
        {
            CBufferDC buffer(&dc, QRect(5, 6, 10, 8));
            ASSERT_TRUE(buffer.IsOffScreen());
            EXPECT_EQ(buffer.GetRect(), QRect(5, 6, 10, 8));
            buffer->fillRect(QRect(0, 0, 40, 30), Qt::red);
            buffer->fillRect(QRect(7, 8, 1, 1), Qt::green);
            // Nothing has reached the target yet.
            EXPECT_EQ(target.pixel(7, 8), kBlue);
        }
    }
    EXPECT_EQ(target.pixel(7, 8), qRgb(0, 255, 0)); // the caller drew in the target's own coordinates
    EXPECT_EQ(target.pixel(5, 6), kRed);
    // The box starts at (5, 6) and is 10 x 8, so its last pixel is (5 + 10 - 1, 6 + 8 - 1) = (14,
    // 13).
    EXPECT_EQ(target.pixel(14, 13), kRed);
    EXPECT_EQ(target.pixel(4, 6), kBlue);
    EXPECT_EQ(target.pixel(15, 6), kBlue);
    EXPECT_EQ(target.pixel(5, 14), kBlue);
    EXPECT_EQ(target.pixel(0, 0), kBlue);
}

TEST(BufferDC, ClipBoxIsThePaintersClipOrTheWholeDevice)
{
    QImage target = BlueCanvas();
    QPainter dc(&target);
    EXPECT_EQ(CBufferDC::ClipBox(&dc), QRect(0, 0, 40, 30));
    dc.setClipRect(QRect(3, 4, 5, 6));
    EXPECT_EQ(CBufferDC::ClipBox(&dc), QRect(3, 4, 5, 6));
    dc.translate(2, 1);
    // The box is in logical coordinates: device (3, 4) minus the translation (2, 1) gives (1, 3).
    EXPECT_EQ(CBufferDC::ClipBox(&dc), QRect(1, 3, 5, 6));
    {
        CBufferDC buffer(&dc);
        EXPECT_EQ(buffer.GetRect(), QRect(1, 3, 5, 6));
        buffer->fillRect(QRect(-10, -10, 100, 100), Qt::red);
    }
    dc.end();
    EXPECT_EQ(target.pixel(3, 4), kRed);
    EXPECT_EQ(target.pixel(7, 9), kRed);
    EXPECT_EQ(target.pixel(2, 4), kBlue);
    EXPECT_EQ(target.pixel(8, 4), kBlue);
}

TEST(BufferDC, OnARecordingTargetDrawsStraightThrough)
{
    QPicture picture;
    {
        QPainter dc(&picture);
        CBufferDC buffer(&dc, QRect(0, 0, 4, 4));
        EXPECT_FALSE(buffer.IsOffScreen());
        EXPECT_EQ(buffer.GetPainter(), &dc);
        // Far outside the "clip box": an off-screen buffer would drop it.
        buffer->fillRect(QRect(20, 20, 5, 5), Qt::red);
    }
    QImage replay = BlueCanvas();
    {
        QPainter dc(&replay);
        picture.play(&dc);
    }
    EXPECT_EQ(replay.pixel(22, 22), kRed);
    EXPECT_EQ(replay.pixel(2, 2), kBlue);
}
} // namespace
