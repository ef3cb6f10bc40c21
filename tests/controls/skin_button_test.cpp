#include "controls/qt/skin_button.h"

#include "controls/qt/skin_resources.h"
#include "controls/qt/system_cursor.h"
#include "widget_test_support.h"

#include <QDialog>
#include <QPainter>
#include <QToolTip>
#include <gtest/gtest.h>

using namespace controls_test;

namespace
{
// The transparent colour passed with the images in these tests; pixels of this colour are left out
// when the button is drawn.
const QColor kMagenta(255, 0, 255);

QImage Solid(int nWidth, int nHeight, QRgb cr)
{
    QImage image(nWidth, nHeight, QImage::Format_RGB32);
    image.fill(cr);
    return image;
}

// --- grey copy and mask -------------------------------------------------------------------------------------

struct GreyCase
{
    int r, g, b;
    int nGrey; // -1: the pixel stays as it is
};

class GreyCopyTest : public ::testing::TestWithParam<GreyCase>
{
};

TEST_P(GreyCopyTest, PixelBecomesItsGrey)
{
    const GreyCase& c = GetParam();
    const QImage image = Solid(1, 1, qRgb(c.r, c.g, c.b));
    const QImage grey = CSkinButton::MakeGreyCopy(image, kMagenta);
    ASSERT_EQ(grey.size(), QSize(1, 1));
    // A negative grey means that the pixel has the transparent colour, which MakeGreyCopy must
    // leave alone so that a mask can still be made from the copy.
    const QRgb expected = c.nGrey < 0 ? qRgb(c.r, c.g, c.b) : qRgb(c.nGrey, c.nGrey, c.nGrey);
    // Masks off the alpha byte, so that only the three colour channels are compared.
    EXPECT_EQ(grey.pixel(0, 0) & 0xFFFFFFu, expected & 0xFFFFFFu);
}

// g = (G * 0.587 + B * 0.114) + R * 0.299, truncated. (5, 15, 50) and (23, 23, 23) land just below a whole
// number in that order of evaluation; (255, 255, 255) stays white.
INSTANTIATE_TEST_SUITE_P(SkinButton, GreyCopyTest,
                         ::testing::Values(GreyCase{255, 255, 255, 255}, GreyCase{0, 0, 0, 0}, GreyCase{255, 0, 0, 76},
                                           GreyCase{0, 255, 0, 149}, GreyCase{0, 0, 255, 29},
                                           GreyCase{100, 150, 200, 140}, GreyCase{5, 15, 50, 15},
                                           GreyCase{23, 23, 23, 22}, GreyCase{128, 128, 128, 128},
                                           GreyCase{98, 58, 42, 68}, GreyCase{255, 0, 255, -1}));

TEST(SkinButton, MaskMarksTheTransparentColourAndClearsItInTheImage)
{
    QImage image = Solid(3, 1, qRgb(10, 20, 30));
    image.setPixel(1, 0, kMagenta.rgb());
    // MakeMask has two results: the returned mask with index 1 at transparent pixels, and the
    // changed source image.
    const QImage mask = CSkinButton::MakeMask(&image, kMagenta);
    ASSERT_EQ(mask.size(), QSize(3, 1));
    EXPECT_EQ(mask.pixelIndex(0, 0), 0);
    EXPECT_EQ(mask.pixelIndex(1, 0), 1);
    EXPECT_EQ(mask.pixelIndex(2, 0), 0);
    // An RGB32 image reports every pixel with alpha 255, so a value of 0 also shows that the image
    // now has an alpha channel.
    EXPECT_EQ(image.pixel(1, 0), 0u); // transparent black
    EXPECT_EQ(image.pixel(0, 0), qRgb(10, 20, 30));
}

// --- images per state ---------------------------------------------------------------------------------------

TEST(SkinButton, SetImagesFromResources)
{
    CSkinButton button;
    // The hot image and its transparent colour come first, then the normal pair. A result of 0
    // means success.
    EXPECT_EQ(button.SetImages(IDB_START_HOT, kMagenta, IDB_START, kMagenta), 0);
    ASSERT_TRUE(button.HasImage(CSkinButton::imageHot));
    ASSERT_TRUE(button.HasImage(CSkinButton::imageNormal));
    ASSERT_TRUE(button.HasImage(CSkinButton::imageDisabled));
    const QImage hot = LoadBitmapResource(IDB_START_HOT);
    EXPECT_EQ(button.GetImage(CSkinButton::imageHot).convertToFormat(QImage::Format_RGB32), hot);
    EXPECT_EQ(button.GetImage(CSkinButton::imageNormal).convertToFormat(QImage::Format_RGB32),
              LoadBitmapResource(IDB_START));
    // The disabled face is made from the hot bitmap, not from the normal one.
    EXPECT_EQ(button.GetImage(CSkinButton::imageDisabled).convertToFormat(QImage::Format_RGB32),
              CSkinButton::MakeGreyCopy(hot, kMagenta));

    // Only a hot bitmap: no normal image and nothing while disabled.
    EXPECT_EQ(button.SetImages(IDB_VOTE_HOT, kMagenta, 0, kMagenta), 0);
    EXPECT_TRUE(button.HasImage(CSkinButton::imageHot));
    EXPECT_FALSE(button.HasImage(CSkinButton::imageNormal));
    EXPECT_FALSE(button.HasImage(CSkinButton::imageDisabled));

    // A bitmap that cannot be loaded counts as none.
    EXPECT_EQ(button.SetImages(99999u, kMagenta, IDB_VOTE, kMagenta), 0);
    // The hot image is the one the others depend on: without it the normal bitmap is dropped too,
    // although IDB_VOTE was given, and the call still returns 0.
    EXPECT_FALSE(button.HasImage(CSkinButton::imageHot));
    EXPECT_FALSE(button.HasImage(CSkinButton::imageNormal));
}

// The face a button shows, with the pointer over it or not, pressed or not, enabled or not.
class ButtonStateTest : public ::testing::Test
{
protected:
    // Shift, frame and alignment offsets are turned off and the button is fitted to its image, so
    // that a grab of the button can be compared with the bitmap pixel by pixel.
    void SetUp() override
    {
        m_window.resize(200, 100);
        m_window.move(50, 50);
        m_pButton = new CSkinButton(&m_window);
        m_pButton->move(20, 30);
        ASSERT_EQ(m_pButton->SetImages(IDB_START_HOT, kMagenta, IDB_START, kMagenta), 0);
        m_pButton->SetPressShift(0, false);
        m_pButton->SetHoverFrame(false, false);
        m_pButton->SetImageAlign(0, false);
        m_pButton->FitToImage();
        // Gives the pointer another widget to move to. It covers x 150 to 199 and y 0 to 49 of the
        // window, clear of the button, which ends at x = 121.
        m_pOther = new QWidget(&m_window);
        m_pOther->setGeometry(150, 0, 50, 50);
        ASSERT_TRUE(ShowAndWait(&m_window));
    }

    // Converted to RGB32 because the loaded bitmaps are compared in that format.
    QImage Shown() { return m_pButton->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    QWidget m_window;
    // Both children belong to m_window, which deletes them along with itself, so the fixture has
    // no clean-up of its own.
    CSkinButton* m_pButton = nullptr;
    QWidget* m_pOther = nullptr;
};

// Walks one button through normal, hot, pressed and disabled. ChooseImage gives the decision for
// the pressed and disabled arguments, and the grab shows that painting follows it.
TEST_F(ButtonStateTest, EachStateShowsItsImage)
{
    const QImage normal = LoadBitmapResource(IDB_START);
    const QImage hot = LoadBitmapResource(IDB_START_HOT);
    const QImage grey = CSkinButton::MakeGreyCopy(hot, kMagenta);
    ASSERT_EQ(m_pButton->size(), QSize(102, 23));

    EXPECT_EQ(m_pButton->ChooseImage(false, false), CSkinButton::imageNormal);
    EXPECT_EQ(Shown(), normal);

    MoveMouse(m_pButton, QPoint(10, 10));
    ASSERT_TRUE(m_pButton->IsHot());
    EXPECT_EQ(m_pButton->ChooseImage(false, false), CSkinButton::imageHot);
    EXPECT_EQ(Shown(), hot);

    // MoveMouse takes button coordinates. The button is at (20, 30), so window point (170, 20)
    // becomes (150, -10), which lies outside the button.
    MoveMouse(m_pButton, m_pButton->mapFrom(&m_window, QPoint(170, 20))); // over the other widget
    EXPECT_FALSE(m_pButton->IsHot());
    EXPECT_EQ(Shown(), normal);

    m_pButton->setDown(true); // pressed shows the hot image even without the pointer over it
    EXPECT_EQ(m_pButton->ChooseImage(true, false), CSkinButton::imageHot);
    EXPECT_EQ(Shown(), hot);
    m_pButton->setDown(false);

    m_pButton->setEnabled(false);
    // Disabled is the second argument. The grey face is compared with a copy made from the hot
    // bitmap, as SetImages does.
    EXPECT_EQ(m_pButton->ChooseImage(false, true), CSkinButton::imageDisabled);
    EXPECT_EQ(Shown(), grey);
}

TEST_F(ButtonStateTest, AnImageWithoutMagentaCoversTheWholeButton)
{
    // With this style the green window background would show wherever the image leaves a gap. An
    // exact match with the bitmap means that there is none.
    m_pButton->SetExStyle(CSkinButton::WS_EX_TRANSPARENT);
    QPalette pal = m_window.palette();
    pal.setColor(QPalette::Window, QColor(0, 200, 0));
    m_window.setPalette(pal);
    m_window.setAutoFillBackground(true);
    const QImage window = m_window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Cuts the button's area out of the window grab; the pointer is not over the button, so the
    // normal image is due.
    EXPECT_EQ(window.copy(QRect(m_pButton->pos(), m_pButton->size())), LoadBitmapResource(IDB_START));
}

TEST_F(ButtonStateTest, HoverRules)
{
    // A press that started elsewhere and is dragged onto the button does not light it.
    MoveMouse(m_pButton, QPoint(5, 5), Qt::LeftButton);
    EXPECT_FALSE(m_pButton->IsHot());

    // Hot stays while the pointer rests; leaving ends it.
    MoveMouse(m_pButton, QPoint(5, 5));
    EXPECT_TRUE(m_pButton->IsHot());
    // Lets pending events run, to show that nothing queued ends the hot state while the pointer
    // stays where it is.
    Drain();
    EXPECT_TRUE(m_pButton->IsHot());
    // The event is sent by hand, so the hot state has to end on the leave event alone, without a
    // mouse move.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(m_pButton, &leave);
    EXPECT_FALSE(m_pButton->IsHot());

    // Held on the button and dragged off: the hot state ends as soon as another window is under the pointer.
    MoveMouse(m_pButton, QPoint(5, 5));
    SendMouse(m_pButton, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(m_pButton->IsHot());
    EXPECT_TRUE(m_pButton->isDown());
    // (50, 12) is still inside the 102 x 23 button, so dragging within it changes nothing.
    MoveMouse(m_pButton, QPoint(50, 12), Qt::LeftButton);
    EXPECT_TRUE(m_pButton->IsHot());
    MoveMouse(m_pButton, m_pButton->mapFrom(&m_window, QPoint(170, 20)), Qt::LeftButton);
    EXPECT_FALSE(m_pButton->IsHot());
    // Ends the press outside the button, so that the next move counts as a plain hover and not as
    // a drag.
    SendMouse(m_pButton, QEvent::MouseButtonRelease, m_pButton->mapFrom(&m_window, QPoint(170, 20)), Qt::LeftButton,
              Qt::NoButton);

    // Disabling ends it too.
    MoveMouse(m_pButton, QPoint(5, 5));
    EXPECT_TRUE(m_pButton->IsHot());
    m_pButton->setEnabled(false);
    EXPECT_FALSE(m_pButton->IsHot());
}

// --- transparency -------------------------------------------------------------------------------------------

class CGreenWindow : public QWidget
{
protected:
    // Paints a plain green that occurs in none of the button images, so a green pixel in a grab
    // means that the button left that place undrawn.
    void paintEvent(QPaintEvent*) override
    {
        QPainter dc(this);
        dc.fillRect(rect(), QColor(0, 200, 0));
    }
};

TEST(SkinButton, MagentaPixelsShowWhatLiesBeneath)
{
    CGreenWindow window;
    window.resize(60, 40);
    auto* pButton = new CSkinButton(&window);
    pButton->move(10, 10);
    pButton->SetExStyle(CSkinButton::WS_EX_TRANSPARENT);
    QImage image = Solid(8, 6, qRgb(200, 40, 20));
    // One transparent pixel is enough. With the button at (10, 10) and the image in its top left
    // corner, image pixel (3, 2) appears at (13, 12) in the window.
    image.setPixel(3, 2, kMagenta.rgb());
    // The same image serves as hot and normal, so the result does not depend on where the pointer
    // is.
    ASSERT_EQ(pButton->SetImages(image, kMagenta, image, kMagenta), 0);
    pButton->SetImageAlign(3, false);
    pButton->FitToImage();

    const QRgb crGreen = qRgb(0, 200, 0);
    QImage shown = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown.pixel(13, 12), crGreen);
    EXPECT_EQ(shown.pixel(12, 12), qRgb(200, 40, 20));

    // The grey copy is see-through at the same pixels.
    pButton->setEnabled(false);
    shown = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown.pixel(13, 12), crGreen);
    // Keeps the order of evaluation used for the grey copy, because the truncation depends on it:
    // 23.48 + 2.28 + 59.8 = 85.56, which gives 85.
    const int g = static_cast<int>((40 * 0.587 + 20 * 0.114) + 200 * 0.299);
    EXPECT_EQ(shown.pixel(12, 12), qRgb(g, g, g));

    // Without the extended style the face colour fills the button first and shows instead.
    pButton->setEnabled(true);
    pButton->SetExStyle(0);
    shown = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown.pixel(13, 12), pButton->GetFaceColor(CSkinButton::colorNormal).rgb());
}

// --- setters ------------------------------------------------------------------------------------------------

TEST(SkinButton, SetterResults)
{
    QWidget window;
    // The window owns the button and deletes it, so a reference to the heap object is enough here.
    CSkinButton& button = *new CSkinButton(&window);
    for (uint8_t n = 0; n <= 3; ++n)
    {
        EXPECT_EQ(button.SetImageAlign(n, false), 0);
        EXPECT_EQ(button.GetImageAlign(), n);
    }
    // Values above 3 are refused with code 4 and leave the alignment as it was, so the 3 from the
    // loop's last round is still there.
    EXPECT_EQ(button.SetImageAlign(4, true), 4);
    EXPECT_EQ(button.SetImageAlign(255, false), 4);
    EXPECT_EQ(button.GetImageAlign(), 3);

    EXPECT_EQ(button.GetPressShift(), QPoint(1, 1));
    // Mode 1 comes last on purpose for the check below: the refused mode 3 must leave its shift
    // (1, 1) in place.
    const std::pair<uint8_t, QPoint> shifts[] = {{0, QPoint(0, 0)}, {2, QPoint(0, 2)}, {1, QPoint(1, 1)}};
    for (const auto& [nMode, pt] : shifts)
    {
        EXPECT_EQ(button.SetPressShift(nMode, false), 0);
        EXPECT_EQ(button.GetPressShift(), pt);
    }
    EXPECT_EQ(button.SetPressShift(3, false), 6);
    EXPECT_EQ(button.GetPressShift(), QPoint(1, 1));

    EXPECT_TRUE(button.GetHoverFrame());
    EXPECT_EQ(button.SetHoverFrame(false, true), 0);
    EXPECT_FALSE(button.GetHoverFrame());

    EXPECT_EQ(button.SetHoverCursor(IDC_HAND, false), 0);
    EXPECT_TRUE(button.HasHoverCursor());
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    // An unknown cursor id returns 1 and also removes the hand cursor set before; the button does
    // not keep the old one.
    EXPECT_EQ(button.SetHoverCursor(12345, false), 1);
    EXPECT_FALSE(button.HasHoverCursor());
    // Qt sets this attribute while a widget has a cursor of its own. Once it is cleared, the
    // parent's cursor applies again.
    EXPECT_FALSE(button.testAttribute(Qt::WA_SetCursor));
    EXPECT_EQ(button.SetHoverCursor(IDC_HAND, false), 0);
    // Id 0 is the regular way to remove the cursor and therefore counts as success, unlike an
    // unknown id.
    EXPECT_EQ(button.SetHoverCursor(0, false), 0);
    EXPECT_FALSE(button.HasHoverCursor());
    EXPECT_FALSE(button.testAttribute(Qt::WA_SetCursor));
}

// One placement: an item of the given size at (10, 20), the image size, and the top left corner
// where the image should land.
struct PlaceCase
{
    uint8_t nAlign;
    QSize item;
    QSize image;
    bool bPressed;
    QPoint expected;
};

class PlaceImageTest : public ::testing::TestWithParam<PlaceCase>
{
};

TEST_P(PlaceImageTest, Position)
{
    const PlaceCase& c = GetParam();
    CSkinButton button;
    const QImage image = Solid(c.image.width(), c.image.height(), qRgb(1, 1, 1));
    ASSERT_EQ(button.SetImages(image, kMagenta, QImage(), kMagenta), 0);
    ASSERT_EQ(button.SetImageAlign(c.nAlign, false), 0);
    // The item does not start at (0, 0), so a result that forgets to add the item's origin fails.
    const QRect rc = button.PlaceImage(QRect(QPoint(10, 20), c.item), CSkinButton::imageHot, c.bPressed);
    EXPECT_EQ(rc.topLeft(), c.expected);
    EXPECT_EQ(rc.size(), c.image);
}

// Alignment 0 centres vertically: 20 + (11 - 4) / 2 = 23. Alignment 2 centres horizontally: 10 +
// (21 - 8) / 2 = 16. Alignment 1 does both, and 3 leaves the image in the top left corner.
INSTANTIATE_TEST_SUITE_P(SkinButton, PlaceImageTest,
                         ::testing::Values(PlaceCase{0, QSize(21, 11), QSize(8, 4), false, QPoint(10, 23)},
                                           PlaceCase{1, QSize(21, 11), QSize(8, 4), false, QPoint(16, 23)},
                                           PlaceCase{2, QSize(21, 11), QSize(8, 4), false, QPoint(16, 20)},
                                           PlaceCase{3, QSize(21, 11), QSize(8, 4), false, QPoint(10, 20)},
                                           PlaceCase{3, QSize(21, 11), QSize(8, 4), true,
                                                     QPoint(11, 21)}, // default shift (1, 1)
                                           // Larger than the item: the halves round toward zero, (4 - 7) / 2 = -1.
                                           PlaceCase{1, QSize(4, 4), QSize(7, 7), false, QPoint(9, 19)}));

TEST(SkinButton, PressedImageMovesByThePressShift)
{
    CGreenWindow window;
    window.resize(40, 40);
    auto* pButton = new CSkinButton(&window);
    pButton->SetExStyle(CSkinButton::WS_EX_TRANSPARENT);
    pButton->setGeometry(5, 5, 20, 20);
    // Only a hot image is needed, because a pressed button shows that one.
    ASSERT_EQ(pButton->SetImages(Solid(4, 4, qRgb(250, 250, 0)), kMagenta, QImage(), kMagenta), 0);
    pButton->SetImageAlign(3, false);
    pButton->SetHoverFrame(false, false);
    const QRgb crImage = qRgb(250, 250, 0);
    const QRgb crGreen = qRgb(0, 200, 0);

    const std::pair<uint8_t, QPoint> modes[] = {{0, QPoint(0, 0)}, {1, QPoint(1, 1)}, {2, QPoint(0, 2)}};
    for (const auto& [nMode, ptShift] : modes)
    {
        ASSERT_EQ(pButton->SetPressShift(nMode, false), 0);
        // Held down just for the grab, so that each round starts from a released button.
        pButton->setDown(true);
        const QImage shown = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        pButton->setDown(false);
        // The button is at (5, 5). Mode 2, for instance, puts the 4 x 4 image at (5, 7), with its
        // last pixel at (8, 10).
        const QPoint ptTopLeft = QPoint(5, 5) + ptShift;
        EXPECT_EQ(shown.pixel(ptTopLeft), crImage) << int(nMode);
        EXPECT_EQ(shown.pixel(ptTopLeft + QPoint(3, 3)), crImage) << int(nMode);
        // Looks at the pixel just before the image. Without a shift it would lie outside the
        // button and say nothing about the movement.
        if (ptShift.x() > 0)
        {
            EXPECT_EQ(shown.pixel(ptTopLeft - QPoint(1, 0)), crGreen) << int(nMode);
        }
        if (ptShift.y() > 0)
        {
            EXPECT_EQ(shown.pixel(ptTopLeft - QPoint(0, 1)), crGreen) << int(nMode);
        }
    }
}

TEST(SkinButton, HoverFrameIsSunkenWhilePressedAndRaisedWhileHot)
{
    CGreenWindow window;
    window.resize(60, 40);
    auto* pButton = new CSkinButton(&window);
    pButton->SetExStyle(CSkinButton::WS_EX_TRANSPARENT);
    pButton->setGeometry(10, 10, 20, 20);
    ASSERT_EQ(pButton->SetImages(Solid(4, 4, qRgb(250, 250, 0)), kMagenta, QImage(), kMagenta), 0);
    // Centres the 4 x 4 image in the 20 x 20 button, which keeps it away from the edges where the
    // frame is read.
    pButton->SetImageAlign(1, false);
    ASSERT_TRUE(ShowAndWait(&window));
    // The frame colours are read from the button's own palette, so the test does not depend on the
    // platform's colours.
    const QRgb crShadow = pButton->palette().color(QPalette::Dark).rgb();
    const QRgb crLight = pButton->palette().color(QPalette::Light).rgb();
    const QRgb crGreen = qRgb(0, 200, 0);
    auto shown = [&window] { return window.grab().toImage().convertToFormat(QImage::Format_RGB32); };

    EXPECT_EQ(shown().pixel(10, 10), crGreen); // neither hot nor pressed: no frame
    pButton->setDown(true);
    QImage image = shown();
    // x = 10 is the button's left edge and x = 29 its right one (10 + 20 - 1). At y = 15 the
    // corners are out of the way. Dark on the left and light on the right means sunken.
    EXPECT_EQ(image.pixel(10, 15), crShadow);
    EXPECT_EQ(image.pixel(29, 15), crLight);
    pButton->setDown(false);
    MoveMouse(pButton, QPoint(3, 3));
    ASSERT_TRUE(pButton->IsHot());
    image = shown();
    // The same two pixels with the colours swapped: raised.
    EXPECT_EQ(image.pixel(10, 15), crLight);
    EXPECT_EQ(image.pixel(29, 15), crShadow);
    // The pointer is still over the button, so the frame disappears because of the setting and not
    // because the hot state ended.
    ASSERT_EQ(pButton->SetHoverFrame(false, true), 0);
    EXPECT_EQ(shown().pixel(10, 15), crGreen);
}

TEST(SkinButton, FitToImageKeepsThePosition)
{
    QWidget window;
    auto* pButton = new CSkinButton(&window);
    pButton->setGeometry(7, 9, 50, 50);
    pButton->FitToImage(); // no image yet: nothing
    EXPECT_EQ(pButton->geometry(), QRect(7, 9, 50, 50));
    ASSERT_EQ(pButton->SetImages(IDB_CLOSE_HOT, kMagenta, IDB_CLOSE, kMagenta), 0);
    pButton->FitToImage();
    EXPECT_EQ(pButton->geometry(), QRect(7, 9, 14, 14));
}

// --- tooltip ------------------------------------------------------------------------------------------------

TEST(SkinButton, ToolTipKeepsOneToolAndTheLastText)
{
    CSkinButton button;
    button.resize(30, 10);
    // The cast gives the null pointer its type for the call. A null text must not create a tool,
    // even with the active flag set.
    button.SetToolTip(static_cast<const char*>(nullptr), true);
    EXPECT_FALSE(button.HasToolTipTool());
    EXPECT_FALSE(button.IsToolTipActive());

    button.SetToolTip("Start client update", true);
    EXPECT_TRUE(button.HasToolTipTool());
    // The tool area is taken from the button's size when the first text is set. The later resize
    // to 102 x 23 and the second text leave it at 30 x 10.
    EXPECT_EQ(button.GetToolRect(), QRect(0, 0, 30, 10));
    button.resize(102, 23);
    button.SetToolTip("Play Now On Varnholt", true);
    EXPECT_EQ(button.GetToolRect(), QRect(0, 0, 30, 10));
    EXPECT_EQ(button.GetToolTipText(), QStringLiteral("Play Now On Varnholt"));
    EXPECT_TRUE(button.IsToolTipActive());
    EXPECT_EQ(button.toolTip(), QStringLiteral("Play Now On Varnholt"));

    // Deactivating empties Qt's own tooltip property, so Qt has no text to show.
    button.SetToolTip("Play Now On Varnholt", false);
    EXPECT_FALSE(button.IsToolTipActive());
    EXPECT_TRUE(button.toolTip().isEmpty());
}

TEST_F(ButtonStateTest, ToolTipAppearsWhileThePointerRests)
{
    m_pButton->SetToolTip("Exit Varnholt Updater", true);
    MoveMouse(m_pButton, QPoint(10, 10));
    // Qt shows a tooltip after a delay, so the test has to wait for it.
    EXPECT_TRUE(WaitFor([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Exit Varnholt Updater"));
    // The tooltip is shared by the whole application; left open, it could be seen by a later test.
    QToolTip::hideText();
    Drain();
}

// --- clicks, focus, default button --------------------------------------------------------------------------

TEST_F(ButtonStateTest, DoubleClickGivesTwoClicks)
{
    int nClicks = 0;
    QObject::connect(m_pButton, &QAbstractButton::clicked, [&nClicks] { ++nClicks; });
    const QPoint pt(10, 10);
    SendMouse(m_pButton, QEvent::MouseButtonPress, pt, Qt::LeftButton, Qt::LeftButton);
    SendMouse(m_pButton, QEvent::MouseButtonRelease, pt, Qt::LeftButton, Qt::NoButton);
    // Qt reports the second press of a double click as a different event type. The button has to
    // treat it as a press, or the second release would not give a click.
    SendMouse(m_pButton, QEvent::MouseButtonDblClick, pt, Qt::LeftButton, Qt::LeftButton);
    SendMouse(m_pButton, QEvent::MouseButtonRelease, pt, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(nClicks, 2);
}

TEST(SkinButton, DisablingMovesTheFocusToTheNextControl)
{
    QWidget window;
    // The order of creation is the tab order: first, button, next, last. The expectations below
    // follow from it.
    auto* pFirst = new QPushButton(QStringLiteral("first"), &window);
    auto* pButton = new CSkinButton(&window);
    auto* pNext = new QPushButton(QStringLiteral("next"), &window);
    auto* pLast = new CSkinButton(&window);
    ASSERT_TRUE(ShowAndWait(&window));

    // Whether or not the button had the focus.
    pFirst->setFocus();
    ASSERT_EQ(window.focusWidget(), pFirst);
    pButton->setEnabled(false);
    // The focus goes to the control after the disabled one, even though it was on pFirst and the
    // disabled button never had it.
    EXPECT_EQ(window.focusWidget(), pNext);

    pButton->setEnabled(true);
    pButton->setFocus();
    ASSERT_EQ(window.focusWidget(), pButton);
    pButton->setEnabled(false);
    EXPECT_EQ(window.focusWidget(), pNext);

    // The search goes on from the start of the tab order after the last control.
    pLast->setEnabled(false);
    EXPECT_EQ(window.focusWidget(), pFirst);
}

TEST(SkinButton, DisablingTheOnlyControlGivesTheFocusToTheParent)
{
    QWidget window;
    // Takes the window out of the tab order, so that disabling the button leaves no other control
    // to move to.
    window.setFocusPolicy(Qt::NoFocus);
    auto* pButton = new CSkinButton(&window);
    ASSERT_TRUE(ShowAndWait(&window));
    pButton->setFocus();
    pButton->setEnabled(false);
    EXPECT_EQ(window.focusWidget(), &window);
}

TEST(SkinButton, ClickTakesTheFocusBeforeTheOwnersHandler)
{
    QWidget window;
    auto* pOther = new QPushButton(QStringLiteral("other"), &window);
    auto* pButton = new CSkinButton(&window);
    ASSERT_TRUE(ShowAndWait(&window));
    pOther->setFocus();
    QWidget* pFocusInHandler = nullptr;
    // The focus is recorded inside the handler, since a check after click() could not tell whether
    // it moved before or after the handler ran.
    QObject::connect(pButton, &QAbstractButton::clicked, [&] { pFocusInHandler = window.focusWidget(); });
    pButton->click();
    EXPECT_EQ(pFocusInHandler, pButton);
}

TEST(SkinButton, DefaultButtonFollowsTheFocus)
{
    QDialog dialog;
    auto* pStart = new CSkinButton(&dialog);
    auto* pVote = new CSkinButton(&dialog);
    // Makes pStart the default while nothing has the focus yet; the dialog is not even shown at
    // this point.
    pStart->setDefault(true);
    EXPECT_TRUE(pStart->IsDefault());
    EXPECT_FALSE(pVote->IsDefault());
    ASSERT_TRUE(ShowAndWait(&dialog));
    dialog.activateWindow();
    // A widget reports the focus only while its window is active, so the focus checks below have
    // to wait for activation.
    ASSERT_TRUE(WaitFor([&dialog] { return dialog.isActiveWindow(); }));
    pVote->setFocus();
    ASSERT_TRUE(WaitFor([pVote] { return pVote->hasFocus(); }));
    // Having the focus makes pVote the default, and pStart gives the role up although it was set
    // explicitly.
    EXPECT_TRUE(pVote->IsDefault());
    EXPECT_FALSE(pStart->IsDefault());
    pStart->setFocus();
    ASSERT_TRUE(WaitFor([pStart] { return pStart->hasFocus(); }));
    EXPECT_TRUE(pStart->IsDefault());
    EXPECT_FALSE(pVote->IsDefault());
}
} // namespace
