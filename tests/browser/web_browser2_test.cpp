#include "browser/browser_external.h"
#include "browser/page_click.h"
#include "browser/qt/web_browser2.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "window/qt/qt_layout.h"

#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace
{

const char* const kNewsPath = "/varnholt/updates/news/news.html";

// The result of a script run in the page's main world, or an invalid QVariant on timeout.
QVariant RunScript(QWebEnginePage* pPage, const QString& strScript)
{
    QVariant result;
    bool bDone = false;
    pPage->runJavaScript(strScript,
                         [&](const QVariant& value)
                         {
                             result = value;
                             bDone = true;
                         });
    if (!WaitFor([&] { return bDone; }))
    {
        return {};
    }
    return result;
}

std::string ScriptText(QWebEnginePage* pPage, const QString& strScript)
{
    return RunScript(pPage, strScript).toString().toStdString();
}

// Does with the news panel what the main window does: lays it out by NewsPanelRect, showing it from the first
// completed document on. Records the panel's rectangle whenever the page reports loading progress.
class CNewsHost : public QWidget
{
public:
    CNewsHost()
    {
        resize(625, 390);
        connect(&m_browser, &CWebBrowser2::DocumentComplete, this,
                [this](const QUrl& url)
                {
                    m_completed.push_back(url);
                    m_bNewsShown = true;
                    LayoutControls();
                });
        connect(m_browser.page(), &QWebEnginePage::loadStarted, this, [this] { RecordWhileLoading(); });
        connect(m_browser.page(), &QWebEnginePage::loadProgress, this, [this](int) { RecordWhileLoading(); });
        connect(m_browser.page(), &QWebEnginePage::urlChanged, this, [this](const QUrl&) { RecordWhileLoading(); });
        LayoutControls();
        show();
    }

    void LayoutControls() { m_browser.setGeometry(QtRect(NewsPanelRect(m_bNewsShown))); }

    bool WaitForDocuments(size_t nCount)
    {
        return WaitFor([&] { return m_completed.size() >= nCount; });
    }

    CWebBrowser2 m_browser{this};
    bool m_bNewsShown = false;
    std::vector<QUrl> m_completed;
    std::vector<QRect> m_rectsWhileLoading;

private:
    void RecordWhileLoading()
    {
        if (m_completed.empty())
        {
            m_rectsWhileLoading.push_back(m_browser.geometry());
        }
    }
};

// A folder served by nginx with a news page at the news path.
class NewsServer
{
public:
    explicit NewsServer(const std::string& strNewsHtml) : m_server(Root(m_dir, strNewsHtml)) {}

    void Add(const std::string& strPath, const std::string& strContent)
    {
        WriteFile(m_dir.Path() / strPath.substr(1), strContent);
    }
    bool IsRunning() const { return m_server.IsRunning(); }
    std::string Url(const std::string& strPath) const { return m_server.Url(strPath); }

private:
    static const std::filesystem::path& Root(const TempDir& dir, const std::string& strNewsHtml)
    {
        WriteFile(dir.Path() / std::string(kNewsPath).substr(1), strNewsHtml);
        return dir.Path();
    }

    TempDir m_dir;
    NginxServer m_server;
};

const QRect kShownRect(23, 68, 585, 200);

void ExpectShownOnlyAfterFirstDocument(CNewsHost& host, const std::string& strUrl)
{
    EXPECT_EQ(QSize(0, 0), host.m_browser.geometry().size());
    host.m_browser.Navigate(strUrl);
    EXPECT_EQ(QSize(0, 0), host.m_browser.geometry().size());
    ASSERT_TRUE(host.WaitForDocuments(1));

    EXPECT_FALSE(host.m_rectsWhileLoading.empty());
    for (const QRect& rect : host.m_rectsWhileLoading)
    {
        EXPECT_EQ(QSize(0, 0), rect.size());
    }
    EXPECT_EQ(QUrl(QString::fromStdString(strUrl)), host.m_completed.front());
    EXPECT_EQ(kShownRect, host.m_browser.geometry());
    EXPECT_TRUE(host.m_browser.isVisible());
    // Signalled when the document has completed, not when its load began.
    EXPECT_EQ("complete", ScriptText(host.m_browser.page(), "document.readyState"));
}

TEST(WebBrowser2, NewsTakesNoSpaceUntilItsFirstDocumentCompletes)
{
    NewsServer server("<html><head><title>Varnholt news</title></head><body>"
                      "<p>The servers are up.</p><img src='slow.png'></body></html>");
    ASSERT_TRUE(server.IsRunning());
    CNewsHost host;
    ExpectShownOnlyAfterFirstDocument(host, server.Url(kNewsPath));
    EXPECT_EQ("Varnholt news", host.m_browser.title().toStdString());
    EXPECT_EQ("The servers are up.", ScriptText(host.m_browser.page(), "document.body.innerText"));

    // Every later completed document is signalled too; the panel stays where it is.
    server.Add("/second.html", "<html><body>Second</body></html>");
    host.m_browser.Navigate(server.Url("/second.html"));
    ASSERT_TRUE(host.WaitForDocuments(2));
    EXPECT_EQ(QUrl(QString::fromStdString(server.Url("/second.html"))), host.m_completed[1]);
    EXPECT_EQ(kShownRect, host.m_browser.geometry());
}

TEST(WebBrowser2, UnreachableNewsCompletesWithTheErrorPageAndShows)
{
    const int nPort = FindFreePort();
    ASSERT_NE(0, nPort);
    CNewsHost host;
    ExpectShownOnlyAfterFirstDocument(host, "http://127.0.0.1:" + std::to_string(nPort) + kNewsPath);
    ASSERT_EQ(1u, host.m_completed.size());
    // The engine's error page is what shows.
    EXPECT_FALSE(RunScript(host.m_browser.page(), "document.body.innerText").toString().trimmed().isEmpty());
}

TEST(WebBrowser2, PageScriptsReadTheExternalObjectWhileLoading)
{
    NewsServer server("<html><head><script>"
                      "var seenWhileLoading = window.external.xxyyzz;"
                      "window.external.xxyyzz = 'changed';"
                      "window.external.added = 1;"
                      "window.external = { xxyyzz: 'replaced' };"
                      "document.title = seenWhileLoading;"
                      "</script></head><body><iframe src='frame.html'></iframe></body></html>");
    server.Add("/varnholt/updates/news/frame.html",
               "<html><head><script>parent.seenInFrame = window.external.xxyyzz;</script></head></html>");
    ASSERT_TRUE(server.IsRunning());

    CBrowserExternal external;
    CNewsHost host;
    host.m_browser.SetExternal(external);
    EXPECT_EQ(0u, external.RefCount()); // the browser keeps no reference
    host.m_browser.Navigate(server.Url(kNewsPath));
    ASSERT_TRUE(host.WaitForDocuments(1));
    EXPECT_EQ("Wibble", host.m_browser.title().toStdString());

    struct ScriptCase
    {
        const char* pszScript;
        const char* pszExpected;
    };
    const ScriptCase cases[] = {
        {"seenWhileLoading", "Wibble"},
        {"window.seenInFrame", "Wibble"},
        {"window.external.xxyyzz", "Wibble"}, // neither changed nor replaced by the page
        {"typeof window.external", "object"},
        {"Object.keys(window.external).join(',')", "xxyyzz"},
        {"typeof window.external.xxyyzz2", "undefined"},
        {"typeof window.external.xxyyz", "undefined"},
        {"typeof window.external.XXYYZZ", "undefined"},
        {"typeof window.external.added", "undefined"},
        {"typeof window.external.AddSearchProvider", "undefined"},
        {"typeof window.external.IsSearchProviderInstalled", "undefined"},
        {"typeof window.external.toString", "undefined"},
    };
    for (const ScriptCase& c : cases)
    {
        EXPECT_EQ(c.pszExpected, ScriptText(host.m_browser.page(), c.pszScript)) << c.pszScript;
    }

    // Without the object the page sees the engine's own window.external, which has members of its own: the
    // cases above would not hold by accident.
    CNewsHost plain;
    plain.m_browser.Navigate(server.Url("/varnholt/updates/news/frame.html"));
    ASSERT_TRUE(plain.WaitForDocuments(1));
    EXPECT_EQ("undefined", ScriptText(plain.m_browser.page(), "typeof window.external.xxyyzz"));
    EXPECT_EQ("function", ScriptText(plain.m_browser.page(), "typeof window.external.AddSearchProvider"));
}

// Painted asynchronously: waits until something dark (text) shows in the panel.
bool WaitForPaint(CWebBrowser2& browser, QImage* pImage = nullptr)
{
    QImage image;
    const bool bPainted = WaitFor(
        [&]
        {
            image = browser.grab().toImage();
            for (int y = 0; y < image.height(); ++y)
            {
                for (int x = 0; x < image.width(); ++x)
                {
                    if (qGreen(image.pixel(x, y)) < 128)
                    {
                        return true;
                    }
                }
            }
            return false;
        });
    if (pImage)
    {
        *pImage = image;
    }
    return bPainted;
}

// A news page with links for a new window: one the player clicks, one only scripts click, and one on a scheme
// that is nothing for the default browser.
const char* const kNewWindowPage =
    "<html><body style='margin:0; font-size:20px'>"
    "<a id='blank' href='/elsewhere/page.html?x=1' target='_blank' style='display:block; padding:6px'>Read more</a>"
    "<a id='scripted' href='/scripted/page.html' target='_blank' style='display:block; padding:6px'>Scripted</a>"
    "<a id='ftp' href='ftp://x.example/news' target='_blank' style='display:block; padding:6px'>Archive</a>"
    "<a id='flood' href='#' style='display:block; padding:6px' onclick=\"for (var i = 0; i < 200; ++i) "
    "window.open('/flood/' + i); return false;\">Flood</a>"
    "</body></html>";

struct NewWindowCase
{
    const char* pszName;
    const char* pszScript;  // run in the page without a click
    const char* pszClickId; // or: the element the player clicks
};

class WebBrowser2NewWindow : public ::testing::TestWithParam<NewWindowCase>
{
};

// Nothing goes out that the player did not click for, nor for a scheme other than http and https. Then the player
// clicks a link for a new window: it goes out as NewWindowRequested, for the default browser, and the panel stays on
// its page. Requests arrive in order, so the clicked link's being the one request shows the earlier ones were
// dropped rather than late.
TEST_P(WebBrowser2NewWindow, OnlyAClickedWebLinkGoesOutAndThePanelStays)
{
    NewsServer server(kNewWindowPage);
    ASSERT_TRUE(server.IsRunning());
    CNewsHost host;
    std::vector<QUrl> requested;
    QObject::connect(&host.m_browser, &CWebBrowser2::NewWindowRequested,
                     [&](const QUrl& url) { requested.push_back(url); });
    host.m_browser.Navigate(server.Url(kNewsPath));
    ASSERT_TRUE(host.WaitForDocuments(1));
    ASSERT_TRUE(WaitForPaint(host.m_browser));
    RunScript(host.m_browser.page(),
              "window.open(''); window.open('ftp://x.example/'); window.open('data:text/html,x');"
              "window.open('file:///etc/hostname'); true");

    const NewWindowCase& c = GetParam();
    if (c.pszScript != nullptr)
    {
        RunScript(host.m_browser.page(), QString::fromLatin1(c.pszScript));
    }
    else
    {
        // One click: what it asks for comes right after it, if at all.
        const QPoint middle = page_test::ElementMiddle(host.m_browser, QString::fromLatin1(c.pszClickId));
        ASSERT_NE(nullptr, host.m_browser.focusProxy());
        ASSERT_GE(middle.x(), 0);
        page_test::SendClick(host.m_browser.focusProxy(), middle);
    }
    PumpEvents(1500);
    EXPECT_TRUE(requested.empty()) << requested.front().toString().toStdString();

    const QUrl expected(QString::fromStdString(server.Url("/elsewhere/page.html?x=1")));
    ASSERT_GE(page_test::ClickElement(host.m_browser, QStringLiteral("blank"), [&] { return !requested.empty(); }), 1);
    ASSERT_FALSE(requested.empty());
    PumpEvents(500);
    ASSERT_EQ(1u, requested.size()) << requested.back().toString().toStdString();
    EXPECT_EQ(expected, requested.front());

    // The panel is still on the news page, and no other document was loaded in it.
    EXPECT_EQ(QUrl(QString::fromStdString(server.Url(kNewsPath))), host.m_browser.url());
    EXPECT_EQ(1u, host.m_completed.size());
    EXPECT_EQ("Read more", ScriptText(host.m_browser.page(), "document.getElementById('blank').innerText.trim()"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebBrowser2NewWindow,
    ::testing::Values(NewWindowCase{"ScriptWindowOpen", "window.open('/scripted/open.html', 'news'); true", nullptr},
                      NewWindowCase{"ScriptClickedLink", "document.getElementById('scripted').click(); true", nullptr},
                      NewWindowCase{"SyntheticClickEvent",
                                    "document.getElementById('scripted').dispatchEvent("
                                    "new MouseEvent('click', {bubbles: true, cancelable: true, view: window})); true",
                                    nullptr},
                      NewWindowCase{"TimedFlood",
                                    "var n = 0; var t = setInterval(function () { window.open('/flood/' + n);"
                                    " if (++n == 200) clearInterval(t); }, 5); true",
                                    nullptr},
                      NewWindowCase{"ClickedFtpLink", nullptr, "ftp"}),
    [](const auto& info) { return std::string(info.param.pszName); });

// A click whose handler asks for 200 windows gets one.
TEST(WebBrowser2, AClickOpensAtMostOneWindow)
{
    NewsServer server(kNewWindowPage);
    ASSERT_TRUE(server.IsRunning());
    CNewsHost host;
    std::vector<QUrl> requested;
    QObject::connect(&host.m_browser, &CWebBrowser2::NewWindowRequested,
                     [&](const QUrl& url) { requested.push_back(url); });
    host.m_browser.Navigate(server.Url(kNewsPath));
    ASSERT_TRUE(host.WaitForDocuments(1));
    ASSERT_TRUE(WaitForPaint(host.m_browser));

    const int nClicks =
        page_test::ClickElement(host.m_browser, QStringLiteral("flood"), [&] { return !requested.empty(); });
    ASSERT_FALSE(requested.empty());
    PumpEvents(1500);
    EXPECT_LE(requested.size(), static_cast<std::size_t>(nClicks));
    EXPECT_EQ(QUrl(QString::fromStdString(server.Url("/flood/0"))), requested.front());
    EXPECT_EQ(QUrl(QString::fromStdString(server.Url(kNewsPath))), host.m_browser.url());
}

bool IsBackground(QRgb pixel)
{
    return qRed(pixel) < 8 && qGreen(pixel) > 247 && qBlue(pixel) < 8;
}

// Also the manual check: the panel as it shows, written to news_panel.png in the build folder.
TEST(WebBrowser2, NoBorderAndNoScrollBarsOnATallPage)
{
    NewsServer server("<html><body style='margin:0; padding:40px; background:#00ff00; font-size:24px'>"
                      "<h1>Varnholt news</h1><p>Patch day: the servers are up again.</p>"
                      "<div style='height:3000px'></div><p>End</p></body></html>");
    ASSERT_TRUE(server.IsRunning());
    CNewsHost host;
    EXPECT_FALSE(host.m_browser.page()->settings()->testAttribute(QWebEngineSettings::ShowScrollBars));
    host.m_browser.Navigate(server.Url(kNewsPath));
    ASSERT_TRUE(host.WaitForDocuments(1));
    // The page is taller and wider than the panel, so a scroll bar would be due.
    EXPECT_GT(RunScript(host.m_browser.page(), "document.documentElement.scrollHeight").toInt(), 1000);

    QImage image;
    const bool bPainted = WaitForPaint(host.m_browser, &image);
    image.save(QStringLiteral(VARNHOLT_BINARY_DIR "/news_panel.png"));
    ASSERT_TRUE(bPainted);
    ASSERT_EQ(QSize(585, 200), image.size());

    // The page's padding runs to every edge: a border or a scroll bar would cover some of it.
    int nForeign = 0;
    for (int y = 0; y < image.height(); ++y)
    {
        for (int x = 0; x < image.width(); ++x)
        {
            const bool bEdge = x < 30 || y < 30 || x >= image.width() - 30 || y >= image.height() - 20;
            nForeign += bEdge && !IsBackground(image.pixel(x, y)) ? 1 : 0;
        }
    }
    EXPECT_EQ(0, nForeign);
}

QString PngDataUrl()
{
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

void RightClick(QWidget* pTarget, const QPoint& pos)
{
    const QPoint global = pTarget->mapToGlobal(pos);
    QMouseEvent press(QEvent::MouseButtonPress, pos, global, Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pTarget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, global, Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pTarget, &release);
}

QMenu* VisibleMenu()
{
    for (QWidget* pWidget : QApplication::topLevelWidgets())
    {
        if (auto* pMenu = qobject_cast<QMenu*>(pWidget); pMenu && pMenu->isVisible())
        {
            return pMenu;
        }
    }
    return nullptr;
}

TEST(WebBrowser2, RightClickShowsTheStandardMenuOfTheElement)
{
    NewsServer server(("<html><body style='margin:0'>"
                       "<a id='link' href='other.html' style='display:block; padding:10px'>A link</a>"
                       "<img id='image' src='" +
                       PngDataUrl().toStdString() +
                       "'>"
                       "<p id='text' style='font-size:30px'>Some text</p></body></html>"));
    ASSERT_TRUE(server.IsRunning());
    CNewsHost host;
    EXPECT_EQ(Qt::DefaultContextMenu, host.m_browser.contextMenuPolicy());
    host.m_browser.Navigate(server.Url(kNewsPath));
    ASSERT_TRUE(host.WaitForDocuments(1));
    QWidget* pInput = host.m_browser.focusProxy();
    ASSERT_NE(nullptr, pInput);
    ASSERT_TRUE(WaitForPaint(host.m_browser));

    struct MenuCase
    {
        const char* pszId;
        bool bSelect;
        QWebEnginePage::WebAction action;
    };
    const MenuCase cases[] = {
        {"link", false, QWebEnginePage::CopyLinkToClipboard},
        {"image", false, QWebEnginePage::CopyImageToClipboard},
        {"text", true, QWebEnginePage::Copy},
    };
    for (const MenuCase& c : cases)
    {
        SCOPED_TRACE(c.pszId);
        const QString strElement = QStringLiteral("document.getElementById('%1')").arg(QLatin1String(c.pszId));
        if (c.bSelect)
        {
            RunScript(host.m_browser.page(), QStringLiteral("getSelection().selectAllChildren(%1)").arg(strElement));
        }
        const QVariantList box =
            RunScript(host.m_browser.page(),
                      QStringLiteral("(function (r) { return [r.left + r.width / 2, r.top + r.height / 2]; })"
                                     "(%1.getBoundingClientRect())")
                          .arg(strElement))
                .toList();
        ASSERT_EQ(2, box.size());
        // The engine may drop input that arrives before its first frame is composited: click again then.
        QMenu* pMenu = nullptr;
        for (int nAttempt = 0; nAttempt < 5 && !pMenu; ++nAttempt)
        {
            RightClick(pInput, QPoint(box[0].toInt(), box[1].toInt()));
            WaitFor([&] { return (pMenu = VisibleMenu()) != nullptr; }, 1000);
        }
        ASSERT_NE(nullptr, pMenu);
        EXPECT_TRUE(pMenu->actions().contains(host.m_browser.pageAction(c.action)));
        // A late answer to an earlier click may have opened one more.
        ASSERT_TRUE(WaitFor(
            []
            {
                QMenu* pOpen = VisibleMenu();
                if (pOpen)
                {
                    pOpen->close();
                }
                return pOpen == nullptr;
            }));
    }
}

} // namespace
