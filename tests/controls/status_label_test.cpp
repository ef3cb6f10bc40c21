#include "controls/qt/status_label.h"

#include "controls/qt/skin_bitmap.h"
#include "widget_test_support.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace controls_test;

namespace
{
// A dark skin whose pixels tell where they came from, so that white text stands out.
QImage PatternSkin()
{
    QImage image(625, 390, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
    {
        for (int x = 0; x < image.width(); ++x)
        {
            image.setPixel(x, y, qRgb(x % 100, y % 100, (x + y) % 60));
        }
    }
    return image;
}

// The skin's channels stay below 100; a pixel brighter than that in all three carries white text.
bool IsText(QRgb p)
{
    return qRed(p) > 110 && qGreen(p) > 110 && qBlue(p) > 110;
}

class StatusLabelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_skin.LoadSkin(PatternSkin()));
        m_window.resize(625, 390);
        QFont font = m_window.font();
        font.setPixelSize(11);
        m_window.setFont(font);
        m_pLabel = new CStatusLabel(&m_window);
        m_pLabel->setGeometry(40, 60, 490, 14); // its own place differs from its piece of skin
        m_pLabel->SetBackground(&m_skin, 113, 285);
        ASSERT_TRUE(ShowAndWait(&m_window));
    }

    QImage Shown() { return m_pLabel->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    CSkinBitmap m_skin;
    QWidget m_window;
    CStatusLabel* m_pLabel = nullptr;
};

TEST_F(StatusLabelTest, EverySetTextRepaintsBeforeReturning)
{
    Drain();
    const int nPaints = m_pLabel->GetPaintCount();
    m_pLabel->SetText(std::string("Downloading patch.dat"));
    EXPECT_EQ(m_pLabel->GetPaintCount(), nPaints + 1);
    m_pLabel->SetText(std::string("Downloading patch.dat")); // the same text repaints again
    EXPECT_EQ(m_pLabel->GetPaintCount(), nPaints + 2);
    EXPECT_EQ(m_pLabel->GetText(), QStringLiteral("Downloading patch.dat"));
    m_pLabel->SetText("Connecting");
    EXPECT_EQ(m_pLabel->GetPaintCount(), nPaints + 3);
    EXPECT_EQ(m_pLabel->GetText(), QStringLiteral("Connecting"));
}

// For a window that paints at its own pace: the text changes at once, the paint comes with the next ones, and
// several texts before it are one paint of the last.
TEST_F(StatusLabelTest, UpdateTextPaintsTheLatestWithTheNextPaint)
{
    Drain();
    const int nPaints = m_pLabel->GetPaintCount();
    m_pLabel->UpdateText(QStringLiteral("Verifying: a.txt"));
    m_pLabel->UpdateText(QStringLiteral("Downloading: a.txt"));
    EXPECT_EQ(m_pLabel->GetText(), QStringLiteral("Downloading: a.txt"));
    EXPECT_EQ(m_pLabel->GetPaintCount(), nPaints);
    Drain();
    EXPECT_EQ(m_pLabel->GetPaintCount(), nPaints + 1);
    m_pLabel->UpdateText(QStringLiteral("Downloading: a.txt")); // unchanged: nothing to paint
    Drain();
    EXPECT_EQ(m_pLabel->GetPaintCount(), nPaints + 1);
}

TEST_F(StatusLabelTest, EmptyTextShowsTheBareSkinPieceFromItsOffset)
{
    m_pLabel->SetText(std::string());
    const QImage shown = Shown();
    EXPECT_EQ(shown, PatternSkin().copy(QRect(113, 285, 490, 14)));
}

TEST_F(StatusLabelTest, TextIsWhiteOverTheSkinFromTheTopLeftAndNeverWrapped)
{
    m_pLabel->resize(490, 40); // room for more lines, to see that none are used
    std::string strLong = "Checking";
    for (int i = 0; i < 60; ++i)
    {
        strLong += " system\\kelvorn.exe";
    }
    m_pLabel->SetText(strLong);
    const QImage skin = PatternSkin().copy(QRect(113, 285, 490, 40));
    QImage shown = Shown();
    int nWhiteTop = 0;
    int nWhiteBelow = 0;
    int nWhiteRightEdge = 0;
    for (int y = 0; y < 40; ++y)
    {
        for (int x = 0; x < 490; ++x)
        {
            const QRgb p = shown.pixel(x, y);
            if (IsText(p))
            {
                (y < 16 ? nWhiteTop : nWhiteBelow) += 1;
                nWhiteRightEdge += x >= 480;
            }
            else if (y >= 16)
            {
                ASSERT_EQ(p, skin.pixel(x, y)) << x << "," << y;
            }
        }
    }
    EXPECT_GT(nWhiteTop, 20);
    EXPECT_EQ(nWhiteBelow, 0);     // not wrapped
    EXPECT_GT(nWhiteRightEdge, 0); // cut at the right edge

    // A line break starts a second line.
    m_pLabel->SetText(std::string("Unpacking\nsystem\\kelvorn.exe"));
    shown = Shown();
    int nWhiteSecond = 0;
    for (int y = 16; y < 40; ++y)
    {
        for (int x = 0; x < 490; ++x)
        {
            nWhiteSecond += IsText(shown.pixel(x, y));
        }
    }
    EXPECT_GT(nWhiteSecond, 20);
}

TEST_F(StatusLabelTest, SetTextFromAnotherThreadReturnsAfterThePaint)
{
    Drain();
    const int nPaints = m_pLabel->GetPaintCount();
    std::atomic<bool> bDone{false};
    int nPaintsSeenByWorker = -1;
    std::thread worker(
        [&]
        {
            m_pLabel->SetText(std::string("Update complete"));
            nPaintsSeenByWorker = m_pLabel->GetPaintCount();
            bDone = true;
        });
    // The user-interface thread keeps its event loop running while the worker waits for it.
    const bool bFinished = WaitFor([&bDone] { return bDone.load(); }, 10000);
    worker.join();
    ASSERT_TRUE(bFinished);
    EXPECT_EQ(nPaintsSeenByWorker, nPaints + 1);
    EXPECT_EQ(m_pLabel->GetText(), QStringLiteral("Update complete"));
}

TEST(StatusLabel, WithoutSkinTheTextStillShows)
{
    QWidget window;
    window.resize(200, 30);
    auto* pLabel = new CStatusLabel(&window);
    pLabel->setGeometry(0, 0, 200, 20);
    ASSERT_TRUE(ShowAndWait(&window));
    Drain();
    const int nPaints = pLabel->GetPaintCount();
    pLabel->SetText(QStringLiteral("Connecting"));
    EXPECT_EQ(pLabel->GetPaintCount(), nPaints + 1);
    EXPECT_EQ(pLabel->GetSkin(), nullptr);
}
} // namespace
