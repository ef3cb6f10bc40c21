/*
 * Checks a progress bar widget's arithmetic, the values its calls return and what it paints. The
 * value-only cases build a bar that is never shown and compare fill width, label text and previous
 * values; the fixture cases show a 490 x 9 bar in a window and compare paint counts or rendered
 * pixels. Counting cases drain pending events, take a baseline and then act, so that just the
 * difference matters. Pixel cases render the bar over a chosen colour and look on both sides of
 * the split between fill and track.
 */
#include "controls/qt/skin_progress_ctrl.h"

#include "widget_test_support.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace controls_test;

namespace
{
// The two colours lie far apart in each channel, so a pixel shows which part it belongs to and a
// blend of the two has a red value between 98 and 243.
const QColor kTrack(243, 237, 225);
const QColor kFill(98, 58, 42);

// The cases below fill these fields by position, so reordering them changes what each number
// means.
struct FillCase
{
    int nLower;
    int nUpper;
    int nPos;
    int nFillWidth; // on a 490-pixel bar
    // Null skips the label check, as in the case with equal bounds, where only the fill width of 0
    // is checked.
    const char* pszLabel;
};

class FillTest : public ::testing::TestWithParam<FillCase>
{
};

// Asks for each width twice, from a bar holding the state and from the static function given the
// same numbers, so the two must agree. Fractions are cut, not rounded: 1 of 100 on 490 pixels is
// 4.9 and must give 4.
TEST_P(FillTest, WidthAndLabel)
{
    const FillCase& c = GetParam();
    CSkinProgressCtrl bar;
    bar.resize(490, 9);
    bar.SetRange32(c.nLower, c.nUpper);
    // The position is not clamped to the range: 150 of 100 must give 735 pixels on this 490-pixel
    // bar, and -10 must give -49.
    bar.SetPos(c.nPos);
    EXPECT_EQ(bar.GetFillWidth(), c.nFillWidth);
    EXPECT_EQ(CSkinProgressCtrl::FillWidth(c.nPos, c.nLower, c.nUpper, 490), c.nFillWidth);
    if (c.pszLabel != nullptr)
    {
        EXPECT_EQ(bar.GetLabelText(), QString::fromLatin1(c.pszLabel));
    }
}

// 0.29 * 100, 0.57 * 100 and 0.58 * 100 fall just below the whole number in double precision.
INSTANTIATE_TEST_SUITE_P(SkinProgressCtrl, FillTest,
                         ::testing::Values(FillCase{0, 100, 29, 142, "28%"}, FillCase{0, 100, 57, 279, "56%"},
                                           FillCase{0, 100, 58, 284, "57%"}, FillCase{0, 100, 0, 0, "0%"},
                                           FillCase{0, 100, 100, 490, "100%"}, FillCase{0, 100, 1, 4, "1%"},
                                           FillCase{0, 100, 150, 735, "150%"}, FillCase{0, 100, -10, -49, "-10%"},
                                           FillCase{10, 20, 15, 245, "50%"}, FillCase{0, 1000, 3, 1, "0%"},
                                           FillCase{5, 5, 7, 0, nullptr}));

TEST(SkinProgressCtrl, MessagesAnswerAsTheSystemBarDoes)
{
    CSkinProgressCtrl bar;
    bar.resize(490, 9);
    CSkinProgressCtrl::PBRANGE range;
    // The flag picks the bound that is returned, true for the lower and false for the upper, while
    // the structure receives both.
    EXPECT_EQ(bar.GetRange(true, &range), 0);
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, 100);
    EXPECT_EQ(bar.GetRange(false), 100);

    // An upper bound of 65535 must come back whole, not as the negative number a signed 16-bit
    // value would make of it.
    bar.SetRange(0, 65535);
    EXPECT_EQ(bar.GetRange(false), 65535);
    bar.SetRange32(-50, 50);
    EXPECT_EQ(bar.GetRange(true, &range), -50);
    EXPECT_EQ(range.iHigh, 50);
    // The label and width checks further down are percentages of 0 to 100, so the range has to be
    // put back first.
    bar.SetRange32(0, 100);

    // Each of these calls returns the value from before it, so the lines form a chain and cannot
    // be reordered: the position runs 0, 40, 60, 45, 55. The step is 1 until it is set.
    EXPECT_EQ(bar.SetPos(40), 0);
    EXPECT_EQ(bar.SetPos(60), 40);
    EXPECT_EQ(bar.GetPos(), 60);
    EXPECT_EQ(bar.OffsetPos(-15), 60);
    EXPECT_EQ(bar.GetPos(), 45);
    EXPECT_EQ(bar.SetStep(10), 1);
    EXPECT_EQ(bar.GetStep(), 10);
    EXPECT_EQ(bar.StepIt(), 45);
    EXPECT_EQ(bar.GetPos(), 55);

    // Stepping past the upper bound keeps counting.
    bar.SetPos(95);
    bar.StepIt();
    EXPECT_EQ(bar.GetPos(), 105);
    EXPECT_EQ(bar.GetLabelText(), QStringLiteral("105%"));
    // 105 of 100 on 490 pixels is 514.5, cut to 514.
    EXPECT_EQ(bar.GetFillWidth(), 514);

    EXPECT_FALSE(bar.SetFillColor(kFill).isValid()); // the previous colour was the default
    // Both names for the fill colour reach the same value, and so do both names for the track
    // colour: each call returns what the other one has just set.
    EXPECT_EQ(bar.SetBarColor(Qt::red), kFill);
    EXPECT_FALSE(bar.SetTrackColor(kTrack).isValid());
    EXPECT_EQ(bar.SetBkColor(Qt::blue), kTrack);
    EXPECT_EQ(bar.GetTrackColor(), QColor(Qt::blue));
    EXPECT_EQ(bar.SetLabelColor(Qt::white), CSkinProgressCtrl::CLR_DEFAULT);
}

TEST(SkinProgressCtrl, WindowTextIsTheFixedLabel)
{
    CSkinProgressCtrl bar;
    bar.resize(200, 12);
    bar.SetPos(30);
    EXPECT_EQ(bar.GetLabelText(), QStringLiteral("30%"));
    EXPECT_TRUE(bar.SetWindowText("Patching"));
    EXPECT_EQ(bar.GetLabelText(), QStringLiteral("Patching"));
    char sz[5] = {'x', 'x', 'x', 'x', 'x'};
    // The size includes the terminator, so 5 bytes hold four letters and the null, and the
    // returned length leaves the null out. With a size of 1 there is room for the null alone.
    EXPECT_EQ(bar.GetWindowText(sz, 5), 4);
    EXPECT_STREQ(sz, "Patc");
    EXPECT_EQ(bar.GetWindowText(sz, 1), 0);
    EXPECT_STREQ(sz, "");
    // Null clears the fixed text, and without one the label goes back to the percentage.
    EXPECT_TRUE(bar.SetWindowText(nullptr));
    EXPECT_EQ(bar.GetWindowText(), "");
    EXPECT_EQ(bar.GetLabelText(), QStringLiteral("30%"));
}

// The bar in a window on the screen, for counting its repaints.
class ShownBarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_window.resize(520, 40);
        // The window is the parent and deletes the bar, so the pointer must not be deleted here.
        m_pBar = new CSkinProgressCtrl(&m_window);
        m_pBar->setGeometry(10, 10, 490, 9);
        m_pBar->SetTrackColor(kTrack);
        m_pBar->SetFillColor(kFill);
        m_pBar->SetRange(0, 100);
        m_pBar->SetPos(0);
        // Without the label, the pixel checks see nothing but the two plain colours.
        m_pBar->ShowLabel(false);
        ASSERT_TRUE(ShowAndWait(&m_window));
    }

    QWidget m_window;
    CSkinProgressCtrl* m_pBar = nullptr;
};

// The rows run in order on one bar, and each expectation depends on the width the row before it
// left: 291 of 1000 needs no repaint only because 142 pixels are already filled.
TEST_F(ShownBarTest, RepaintsBeforeReturningAndOnlyWhenTheFillMoves)
{
    struct Step
    {
        int nLower;
        int nUpper;
        int nPos;
        bool bRepaint;
    };
    const Step steps[] = {
        {0, 100, 29, true},                           // 0 -> 142 pixels
        {0, 100, 29, false},                          // the same position
        {0, 1000, 290, false},                        // a new range alone repaints nothing; the same fill
        {0, 1000, 291, false},                        // 142.59: still 142
        {0, 1000, 293, true},                         // 143.57: 143
        {0, 1000, 293, false}, {0, 1000, 2000, true}, // past the end: 980
        {0, 1000, 3000, true},                        // further past: 1470, though nothing more can be seen
        {0, 0, 3000, true},                           // equal bounds: width 0
    };
    for (const Step& s : steps)
    {
        m_pBar->SetRange32(s.nLower, s.nUpper);
        // Lets paints still pending after the range change finish before the counts are taken, so
        // the differences belong to the position alone.
        Drain();
        const int nPaints = m_pBar->GetPaintCount();
        const int nRequests = m_pBar->GetFillRepaintCount();
        m_pBar->SetPos(s.nPos);
        // Counted right after the call returns: a repaint happened inside it, or none at all.
        EXPECT_EQ(m_pBar->GetPaintCount() - nPaints, s.bRepaint ? 1 : 0) << s.nPos << " of " << s.nUpper;
        EXPECT_EQ(m_pBar->GetFillRepaintCount() - nRequests, s.bRepaint ? 1 : 0) << s.nPos << " of " << s.nUpper;
        // A paint that was queued instead of done inside the call would arrive here and raise the
        // difference above the expected one.
        Drain();
        EXPECT_EQ(m_pBar->GetPaintCount() - nPaints, s.bRepaint ? 1 : 0) << "later paints for " << s.nPos;
    }
}

// For a window that paints at its own pace: the position changes at once and the bar is painted with the next
// paints, once however many positions came before them, and not at all when the fill did not move.
TEST_F(ShownBarTest, UpdatePosPaintsWithTheNextPaintOnlyWhenTheFillMoves)
{
    Drain();
    const int nPaints = m_pBar->GetPaintCount();
    // No events run inside this loop, so the fifty updates stay unpainted until the next drain,
    // which shows them as a single paint of 245 pixels.
    for (int nPos = 1; nPos <= 50; ++nPos)
    {
        EXPECT_EQ(m_pBar->UpdatePos(nPos), nPos - 1);
    }
    EXPECT_EQ(m_pBar->GetPos(), 50);
    EXPECT_EQ(m_pBar->GetPaintCount(), nPaints);
    Drain();
    EXPECT_EQ(m_pBar->GetPaintCount(), nPaints + 1);
    EXPECT_EQ(m_pBar->GetFillWidth(), 245);
    m_pBar->UpdatePos(50); // 245 pixels still: nothing to paint
    Drain();
    EXPECT_EQ(m_pBar->GetPaintCount(), nPaints + 1);
}

TEST_F(ShownBarTest, AWorkersPositionIsOnTheScreenWhenTheCallReturns)
{
    Drain();
    const int nPaints = m_pBar->GetPaintCount();
    std::atomic<bool> bDone{false};
    int nOld = -2;
    int nPaintsSeenByWorker = -1;
    int nPos = -1;
    // The worker reads the paint count itself as soon as its call returns; a later reading on the
    // main thread could include a paint that came too late. Range and position together must cost
    // one paint.
    std::thread worker(
        [&]
        {
            m_pBar->SetRange32(0, 1000);
            nOld = m_pBar->SetPos(500);
            nPaintsSeenByWorker = m_pBar->GetPaintCount();
            nPos = m_pBar->GetPos();
            bDone = true;
        });
    // The user-interface thread keeps its event loop running while the worker waits for it.
    const bool bFinished = WaitFor([&bDone] { return bDone.load(); }, 10000);
    // Joined before the assertion can leave the test, since destroying a joinable thread
    // terminates the program. The join also puts the worker's writes to the plain integers before
    // the reads below.
    worker.join();
    ASSERT_TRUE(bFinished);
    EXPECT_EQ(nOld, 0);
    EXPECT_EQ(nPos, 500);
    EXPECT_EQ(nPaintsSeenByWorker, nPaints + 1);
    EXPECT_EQ(m_pBar->GetFillWidth(), 245);
}

// Position 0 fills 0 pixels at either bar width, so comparing fill widths alone would skip this
// repaint.
TEST_F(ShownBarTest, ResizingMakesTheNextPositionRepaint)
{
    m_pBar->SetPos(0);
    Drain();
    m_pBar->resize(300, 9);
    Drain();
    const int nPaints = m_pBar->GetPaintCount();
    m_pBar->SetPos(0); // fill width 0 as before
    EXPECT_EQ(m_pBar->GetPaintCount() - nPaints, 1);
}

// 29 of 100 fills 142 columns, numbered 0 to 141, so column 142 is the first of the track and 489
// the last of the bar.
TEST_F(ShownBarTest, PaintsFillAndTrackAtTheSplit)
{
    m_pBar->SetPos(29);
    const QImage shown = RenderOnto(m_pBar, Qt::black);
    for (int y = 0; y < 9; ++y)
    {
        EXPECT_EQ(shown.pixel(0, y), kFill.rgb());
        EXPECT_EQ(shown.pixel(141, y), kFill.rgb());
        EXPECT_EQ(shown.pixel(142, y), kTrack.rgb());
        EXPECT_EQ(shown.pixel(489, y), kTrack.rgb());
    }
}

TEST_F(ShownBarTest, LabelChangesColourAtTheSplit)
{
    m_window.setFont(QFont(m_window.font().family(), 9));
    m_pBar->resize(490, 16);
    m_pBar->SetPos(50);
    // The render without a label confirms the background first, so a pixel that differs in the
    // second render must come from the label.
    const QImage plain = RenderOnto(m_pBar, Qt::black);
    m_pBar->ShowLabel(true);
    const QImage labelled = RenderOnto(m_pBar, Qt::black);
    int nOverFill = 0;  // label pixels drawn over the filled part
    int nOverTrack = 0; // label pixels drawn over the empty part
    int nPlainOther = 0;
    for (int y = 0; y < 16; ++y)
    {
        for (int x = 0; x < 490; ++x)
        {
            const QRgb expected = x < 245 ? kFill.rgb() : kTrack.rgb();
            nPlainOther += plain.pixel(x, y) != expected;
            if (labelled.pixel(x, y) != expected)
            {
                (x < 245 ? nOverFill : nOverTrack) += 1;
                // In the track colour over the fill, in the fill colour over the track (or blends of the two).
                const QRgb p = labelled.pixel(x, y);
                EXPECT_GE(qRed(p), kFill.red() - 1);
                EXPECT_LE(qRed(p), kTrack.red() + 1);
            }
        }
    }
    EXPECT_EQ(nPlainOther, 0);
    EXPECT_GT(nOverFill, 5);
    EXPECT_GT(nOverTrack, 5);
}

// The odd background colour is neither fill nor track, so finding it unchanged shows that the bar
// left those pixels alone.
TEST_F(ShownBarTest, AnEmptyRangePaintsNothing)
{
    m_pBar->SetRange32(0, 0);
    const QImage shown = RenderOnto(m_pBar, QColor(1, 2, 3));
    for (int x = 0; x < 490; x += 7)
    {
        EXPECT_EQ(shown.pixel(x, 4), qRgb(1, 2, 3));
    }
    m_pBar->SetRange32(10, 5); // inverted
    EXPECT_EQ(RenderOnto(m_pBar, QColor(1, 2, 3)).pixel(100, 4), qRgb(1, 2, 3));
}

// At half of 490 pixels the split is at 245, which puts column 10 in the fill and column 400 in
// the track.
TEST_F(ShownBarTest, DefaultColoursFollowTheSystem)
{
    m_pBar->SetFillColor(CSkinProgressCtrl::CLR_DEFAULT);
    m_pBar->SetTrackColor(CSkinProgressCtrl::CLR_DEFAULT);
    m_pBar->SetPos(50);
    const QImage shown = RenderOnto(m_pBar, Qt::black);
    EXPECT_EQ(shown.pixel(10, 4), m_pBar->palette().color(QPalette::Highlight).rgb());
    EXPECT_EQ(shown.pixel(400, 4), m_pBar->palette().color(QPalette::Base).rgb());
}

// 30 of 100 on a height of 100 fills rows 70 to 99. The label is switched on to show that a
// vertical bar still draws none, as a single text pixel would fail the comparison.
TEST_F(ShownBarTest, VerticalBarFillsFromTheBottomWithoutLabel)
{
    m_pBar->SetVertical(true);
    m_pBar->ShowLabel(true);
    m_pBar->resize(20, 100);
    m_pBar->SetPos(30);
    const QImage shown = RenderOnto(m_pBar, Qt::black);
    for (int y = 0; y < 100; ++y)
    {
        for (int x = 0; x < 20; ++x)
        {
            ASSERT_EQ(shown.pixel(x, y), y >= 70 ? kFill.rgb() : kTrack.rgb()) << x << "," << y;
        }
    }
}

TEST_F(ShownBarTest, SameWindowTextRepaintsOnce)
{
    m_pBar->ShowLabel(true);
    Drain();
    int nPaints = m_pBar->GetPaintCount();
    m_pBar->SetWindowText("Unpacking");
    Drain();
    EXPECT_EQ(m_pBar->GetPaintCount() - nPaints, 1);
    nPaints = m_pBar->GetPaintCount();
    m_pBar->SetWindowText("Unpacking");
    Drain();
    EXPECT_EQ(m_pBar->GetPaintCount(), nPaints);
    m_pBar->SetWindowText("");
    Drain();
    // Taken again after the drain, so a paint caused by clearing the text is not charged to the
    // null call.
    nPaints = m_pBar->GetPaintCount();
    m_pBar->SetWindowText(nullptr); // null on an empty label
    Drain();
    EXPECT_EQ(m_pBar->GetPaintCount(), nPaints);
}
} // namespace
