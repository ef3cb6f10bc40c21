/*
 * Tests the news panel, which hosts the WebBrowser control and falls back to a read-only edit
 * control with the page's text. The fixture makes a host window and a panel and collects the
 * addresses that complete or are opened. Control events are either fired by hand into the site's
 * sink or follow from pages a FaultServer serves. In the fallback tests the control asks for the
 * page first and the text's fetch asks after it, so the replies are listed in that order. Results
 * arrive as messages, so the tests pump until a condition holds.
 */
#include "browser/win32/web_browser2.h"

#include "browser/browser_external.h"
#include "browser/win32/browser_control_site.h"
#include "browser_test_window.h"
#include "support/fault_server.h"
#include "window/new_window_rule.h"

#include <exdispid.h>
#include <gtest/gtest.h>
#include <oleauto.h>
#include <shobjidl.h>

#include <string>
#include <vector>

namespace
{

// The title and the script must leave no trace in the text, and the reference &amp; must come out
// as a plain ampersand.
const char* const kNewsHtml = "<html><head><title>News</title><script>window.open('http://ads.example/');</script>"
                              "</head><body><h1>Varnholt news</h1><p>Patch 41 is out: new tracks &amp; karts.</p>"
                              "<p>See you on the track!</p></body></html>";
// Paragraphs are one empty line apart, with CR LF line ends as an edit control needs them.
const wchar_t* const kNewsText =
    L"Varnholt news\r\n\r\nPatch 41 is out: new tracks & karts.\r\n\r\nSee you on the track!";

// 585 by 200 at (23, 68), so the right edge is 608 and the bottom 268: inside the 625 by 390 host
// window.
const RECT kPanelRect{23, 68, 23 + 585, 68 + 200};

// The head announces exactly the body's length, which makes this a whole answer.
FaultReply NewsReply(const std::string& strBody)
{
    return FaultReply{ResponseHead(200, strBody.size(), "Content-Type: text/html\r\n") + strBody};
}

RECT PanelRectIn(HWND hParent, HWND hPanel)
{
    RECT rc{};
    GetWindowRect(hPanel, &rc);
    // GetWindowRect gives screen coordinates; both corners are mapped into the parent's client
    // area, where the panel's place is given.
    MapWindowPoints(HWND_DESKTOP, hParent, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

// Both sides must be zero; a rectangle that is flat in one direction only does not count.
bool IsZeroSize(const RECT& rc)
{
    return rc.right == rc.left && rc.bottom == rc.top;
}

std::wstring WindowText(HWND hWnd)
{
    // One character more than the length leaves room for the terminating null, and the resize
    // below cuts the string to what was copied. An empty window text gives an empty string.
    std::wstring strText(static_cast<std::size_t>(GetWindowTextLengthW(hWnd)) + 1, L'\0');
    strText.resize(static_cast<std::size_t>(GetWindowTextW(hWnd, strText.data(), static_cast<int>(strText.size()))));
    return strText;
}

class WebBrowser2Test : public ::testing::Test
{
protected:
    // The handlers are set before Create, so nothing the new panel reports can be missed. The
    // fatal assertions keep a test body from running without a window or a panel.
    void SetUp() override
    {
        ASSERT_NE(nullptr, m_host.Handle()) << "no window could be made (is DISPLAY set?)";
        m_browser.SetDocumentCompleteHandler([this](const std::string& strUrl) { m_completed.push_back(strUrl); });
        m_browser.SetUrlOpener([this](const std::string& strUrl) { m_opened.push_back(strUrl); });
        ASSERT_TRUE(m_browser.Create(m_host.Handle(), 1007, &m_external));
        // Gives the panel its place, which it takes up only when the first document completes;
        // until then it stays at zero size.
        m_browser.MoveWindow(kPanelRect);
    }

    // One DWebBrowserEvents2 event as the control fires it, into the site's sink; args are given first to last.
    void FireEvent(DISPID dispid, std::vector<VARIANT> args)
    {
        ASSERT_NE(nullptr, m_browser.GetSite());
        // DISPPARAMS holds the arguments last to first, so {frame, address} must be passed as
        // {address, frame}.
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        // The VARIANTs are plain copies that share their strings and pointers with the caller's,
        // and the caller still frees them.
        DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        EXPECT_EQ(S_OK, m_browser.GetSite()->EventSink()->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                                                 &params, nullptr, nullptr, nullptr));
    }

    // NewWindow3 with its flags and address; whether the control was told to cancel it.
    bool NewWindow3(DWORD dwFlags, const wchar_t* pszUrl)
    {
        IDispatch* pNewWindow = nullptr;
        VARIANT_BOOL bCancel = VARIANT_FALSE;
        BSTR bstrContext = SysAllocString(L"http://127.0.0.1/varnholt/updates/news/news.html");
        BSTR bstrUrl = SysAllocString(pszUrl);
        VARIANT args[5];
        for (VARIANT& var : args)
        {
            VariantInit(&var);
        }
        args[0].vt = VT_DISPATCH | VT_BYREF;
        args[0].ppdispVal = &pNewWindow;
        args[1].vt = VT_BOOL | VT_BYREF;
        // Passed by reference, so the sink's answer is written straight into bCancel.
        args[1].pboolVal = &bCancel;
        args[2].vt = VT_I4;
        args[2].lVal = static_cast<LONG>(dwFlags);
        args[3].vt = VT_BSTR;
        args[3].bstrVal = bstrContext;
        args[4].vt = VT_BSTR;
        args[4].bstrVal = bstrUrl;
        FireEvent(DISPID_NEWWINDOW3, {args[0], args[1], args[2], args[3], args[4]});
        // Freed once, here: the copies that went through FireEvent do not own the strings.
        SysFreeString(bstrContext);
        SysFreeString(bstrUrl);
        return bCancel == VARIANT_TRUE;
    }

    // The older event carries no address, so the panel can only refuse it; there is nothing to
    // hand to the default browser.
    bool NewWindow2()
    {
        IDispatch* pNewWindow = nullptr;
        VARIANT_BOOL bCancel = VARIANT_FALSE;
        VARIANT args[2];
        VariantInit(&args[0]);
        VariantInit(&args[1]);
        args[0].vt = VT_DISPATCH | VT_BYREF;
        args[0].ppdispVal = &pNewWindow;
        args[1].vt = VT_BOOL | VT_BYREF;
        args[1].pboolVal = &bCancel;
        FireEvent(DISPID_NEWWINDOW2, {args[0], args[1]});
        return bCancel == VARIANT_TRUE;
    }

    // A mouse click or a key press as the input queue delivers it to a window.
    static void Click(HWND hWnd)
    {
        // Posted and not sent, so the messages pass through the thread's queue like real input,
        // and the pump then delivers them before the function returns.
        PostMessageW(hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
        PostMessageW(hWnd, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
        PumpPending();
    }
    static void Key(HWND hWnd, WPARAM nKey)
    {
        PostMessageW(hWnd, WM_KEYDOWN, nKey, 1);
        PostMessageW(hWnd, WM_KEYUP, nKey, 0xC0000001);
        PumpPending();
    }

    // The deepest window of the panel: where a click in the page lands.
    HWND PageWindow() const
    {
        // Follows the first child at each level down; a panel without children gives the panel
        // itself.
        HWND hWnd = m_browser.GetSafeHwnd();
        while (HWND hChild = GetWindow(hWnd, GW_CHILD))
        {
            hWnd = hChild;
        }
        return hWnd;
    }

    CTestHostWindow m_host;
    CBrowserExternal m_external;
    // Declared after the host window and the scripting object, so it is destroyed before the two
    // things it uses.
    CWebBrowser2 m_browser;
    std::vector<std::string> m_completed;
    std::vector<std::string> m_opened;
};

TEST_F(WebBrowser2Test, TheControlIsCreatedSitedAndActivatedInThePanel)
{
    const HWND hPanel = m_browser.GetSafeHwnd();
    ASSERT_NE(nullptr, hPanel);
    // The id given to Create is the panel's child id in the host window.
    EXPECT_EQ(hPanel, GetDlgItem(m_host.Handle(), 1007));
    wchar_t szClass[64] = {};
    GetClassNameW(hPanel, szClass, 64);
    EXPECT_STREQ(L"VarnholtNewsPanel", szClass);
    EXPECT_EQ(0, GetWindowLongW(hPanel, GWL_STYLE) & WS_BORDER);
    EXPECT_NE(0, GetWindowLongW(hPanel, GWL_STYLE) & WS_VISIBLE);

    IWebBrowser2* pBrowser = m_browser.GetControl();
    ASSERT_NE(nullptr, pBrowser) << "the WebBrowser control could not be made";
    EXPECT_FALSE(m_browser.IsShowingText());
    // Sited: the control's client site is ours, the browser's one, asked of the main window.
    IOleObject* pObject = nullptr;
    ASSERT_EQ(S_OK, pBrowser->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&pObject)));
    IOleClientSite* pClientSite = nullptr;
    ASSERT_EQ(S_OK, pObject->GetClientSite(&pClientSite));
    EXPECT_EQ(static_cast<IOleClientSite*>(m_browser.GetSite()), pClientSite);
    // GetClientSite hands out a counted pointer, so it is released after the comparison.
    pClientSite->Release();
    pObject->Release();
    // Making the panel asks the main window for a site exactly once.
    EXPECT_EQ(1, m_host.SiteRequests());
    IDocHostUIHandler* pHandler = nullptr;
    ASSERT_EQ(S_OK,
              m_browser.GetSite()->QueryInterface(__uuidof(IDocHostUIHandler), reinterpret_cast<void**>(&pHandler)));
    pHandler->Release();
    // Active in place: its window is inside the panel.
    IOleInPlaceObject* pInPlace = nullptr;
    ASSERT_EQ(S_OK, pBrowser->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&pInPlace)));
    HWND hControl = nullptr;
    EXPECT_EQ(S_OK, pInPlace->GetWindow(&hControl));
    pInPlace->Release();
    // A handle alone would not prove much; the control's window must also lie somewhere below the
    // panel.
    EXPECT_TRUE(hControl != nullptr && IsChild(hPanel, hControl));
    // Zero size until the first document completes, wherever the window puts it.
    EXPECT_TRUE(IsZeroSize(PanelRectIn(m_host.Handle(), hPanel)));
}

TEST_F(WebBrowser2Test, TheFirstCompletedDocumentGivesThePanelItsPlace)
{
    const HWND hPanel = m_browser.GetSafeHwnd();
    EXPECT_TRUE(IsZeroSize(PanelRectIn(m_host.Handle(), hPanel)));
    ASSERT_NE(nullptr, m_browser.GetControl());
    IDispatch* pControl = nullptr;
    // The event's first argument is the control's own dispatch pointer, which marks the completed
    // document as the top-level one and not a frame's.
    ASSERT_EQ(S_OK, m_browser.GetControl()->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&pControl)));
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    args[0].vt = VT_DISPATCH;
    args[0].pdispVal = pControl;
    args[1].vt = VT_BSTR;
    args[1].bstrVal = SysAllocString(L"http://127.0.0.1/varnholt/updates/news/news.html");
    // Fired by hand, so the test does not depend on whether this system can render HTML.
    FireEvent(DISPID_DOCUMENTCOMPLETE, {args[0], args[1]});
    SysFreeString(args[1].bstrVal);
    pControl->Release();
    ASSERT_EQ(1u, m_completed.size());
    EXPECT_EQ("http://127.0.0.1/varnholt/updates/news/news.html", m_completed[0]);
    EXPECT_TRUE(m_browser.IsDocumentComplete());
    const RECT rc = PanelRectIn(m_host.Handle(), hPanel);
    // The panel now stands where SetUp's MoveWindow call put it, although no move was asked for
    // since.
    EXPECT_EQ(kPanelRect.left, rc.left);
    EXPECT_EQ(kPanelRect.top, rc.top);
    EXPECT_EQ(kPanelRect.right, rc.right);
    EXPECT_EQ(kPanelRect.bottom, rc.bottom);
}

// The new-window rule as the panel applies it: one case a row, each with a fresh panel and rule.
struct NewWindowCase
{
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must be unique in the table.
    const char* pszName;
    // What happens before the request: 'c' a click in the page, 'k' Enter in the page, 's' Space, 'o' a click
    // outside the panel.
    const char* pszInput;
    DWORD dwFlags;
    std::vector<const wchar_t*> urls; // NewWindow3 requests, one after the other
    std::vector<std::string> opened;  // what reaches the default browser
};

// Takes over the whole fixture and adds only the parameter, so each row starts with a new host,
// panel and empty lists.
class NewWindowRuleTest : public WebBrowser2Test, public ::testing::WithParamInterface<NewWindowCase>
{
};

TEST_P(NewWindowRuleTest, OnlyAClickInThePageOpensOneWebAddress)
{
    CNewWindowRule rule;
    m_browser.SetNewWindowRule(&rule);
    ASSERT_NE(nullptr, m_browser.GetSite());
    const NewWindowCase& c = GetParam();
    // Plays the input in order before the first request; an empty string means the page asks
    // without any gesture.
    for (const char* p = c.pszInput; *p != '\0'; ++p)
    {
        switch (*p)
        {
        case 'c':
            Click(PageWindow());
            break;
        case 'k':
            Key(PageWindow(), VK_RETURN);
            break;
        case 's':
            Key(PageWindow(), VK_SPACE);
            break;
        case 'o':
            Click(m_host.Handle());
            break;
        default:
            break;
        }
    }
    // The requests follow each other with no input in between, so a row with several addresses
    // shows how far one gesture reaches.
    for (const wchar_t* pszUrl : c.urls)
    {
        // The control never opens a window of its own, whatever the rule says.
        EXPECT_TRUE(NewWindow3(c.dwFlags, pszUrl));
    }
    // The order counts too: where one of several requests is let through, it must be the first.
    EXPECT_EQ(c.opened, m_opened);
}

// Flags of a request the user started, and the first one from that gesture.
const DWORD kUser = NWMF_USERINITED | NWMF_FIRST;

// After one click three requests open only a.example. Clicks do not add up either: two clicks
// followed by two requests still open one address. With flags of 0 even a click does not help, and
// only http and https addresses get through.
INSTANTIATE_TEST_SUITE_P(
    Requests, NewWindowRuleTest,
    ::testing::Values(
        NewWindowCase{"NoGesture", "", kUser, {L"http://www.example.org/"}, {}},
        NewWindowCase{"Click", "c", kUser, {L"http://www.example.org/"}, {"http://www.example.org/"}},
        NewWindowCase{"ClickHttps", "c", kUser, {L"https://www.example.org/a?b=1"}, {"https://www.example.org/a?b=1"}},
        NewWindowCase{"EnterKey", "k", kUser, {L"http://www.example.org/"}, {"http://www.example.org/"}},
        NewWindowCase{"SpaceKey", "s", kUser, {L"http://www.example.org/"}, {"http://www.example.org/"}},
        NewWindowCase{"OnePerClick",
                      "c",
                      kUser,
                      {L"http://a.example/", L"http://b.example/", L"http://c.example/"},
                      {"http://a.example/"}},
        NewWindowCase{"TwoClicksBeforeTwoRequests",
                      "cc",
                      kUser,
                      {L"http://a.example/", L"http://b.example/"},
                      {"http://a.example/"}},
        NewWindowCase{"ClickOutsideThePanel", "o", kUser, {L"http://www.example.org/"}, {}},
        NewWindowCase{"NotFromTheUser", "c", 0, {L"http://www.example.org/"}, {}},
        NewWindowCase{"FileScheme", "c", kUser, {L"file:///C:/windows/system32/calc.exe"}, {}},
        NewWindowCase{"JavascriptScheme", "c", kUser, {L"javascript:alert(1)"}, {}},
        NewWindowCase{"AboutBlank", "c", kUser, {L"about:blank"}, {}},
        NewWindowCase{"MailTo", "c", kUser, {L"mailto:someone@example.org"}, {}},
        NewWindowCase{"ShellScheme", "c", kUser, {L"shell:startup"}, {}}),
    [](const ::testing::TestParamInfo<NewWindowCase>& info) { return std::string(info.param.pszName); });

TEST_F(WebBrowser2Test, TwoClicksEachOpenOne)
{
    CNewWindowRule rule;
    m_browser.SetNewWindowRule(&rule);
    // This click is used up by a.example, so b.example is refused; the next click allows one more,
    // and c.example opens.
    Click(PageWindow());
    EXPECT_TRUE(NewWindow3(kUser, L"http://a.example/"));
    EXPECT_TRUE(NewWindow3(kUser, L"http://b.example/"));
    Click(PageWindow());
    EXPECT_TRUE(NewWindow3(kUser, L"http://c.example/"));
    EXPECT_EQ((std::vector<std::string>{"http://a.example/", "http://c.example/"}), m_opened);
}

TEST_F(WebBrowser2Test, NewWindow2IsCancelledAndOpensNothing)
{
    CNewWindowRule rule;
    m_browser.SetNewWindowRule(&rule);
    Click(PageWindow());
    EXPECT_TRUE(NewWindow2());
    EXPECT_TRUE(m_opened.empty());
    // Without a rule nothing is ever opened.
    m_browser.SetNewWindowRule(nullptr);
    // A real click comes first, so it is the missing rule and not a missing gesture that keeps the
    // address from opening.
    Click(PageWindow());
    EXPECT_TRUE(NewWindow3(kUser, L"http://www.example.org/"));
    EXPECT_TRUE(m_opened.empty());
}

// Without an HTML engine (wine here) the navigation ends in an error and the page's text takes its place.
TEST_F(WebBrowser2Test, WithoutAnHtmlEngineThePanelShowsThePagesText)
{
    // The control asks for the page first and cannot make a document of it; then the text's fetch asks again.
    FaultServer server({NewsReply(kNewsHtml), NewsReply(kNewsHtml)});
    const std::string strUrl = server.Url("/varnholt/updates/news/news.html");
    m_browser.Navigate(strUrl);
    ASSERT_TRUE(PumpUntil([this] { return !m_completed.empty(); }))
        << "neither a document nor the text came (requests: " << server.Requests().size() << ")";
    // Two requests were made for the page, but the handler hears of one completed document.
    ASSERT_EQ(1u, m_completed.size());
    EXPECT_EQ(strUrl, m_completed[0]);
    ASSERT_TRUE(m_browser.IsShowingText()) << "a document completed: this system has an HTML engine";
    // The control is given up once the text takes its place, so GetControl gives null from here
    // on.
    EXPECT_EQ(nullptr, m_browser.GetControl());
    const HWND hText = m_browser.GetTextWindow();
    ASSERT_NE(nullptr, hText);
    EXPECT_EQ(hText, GetDlgItem(m_browser.GetSafeHwnd(), CWebBrowser2::kTextControlId));
    wchar_t szClass[16] = {};
    GetClassNameW(hText, szClass, 16);
    // Compared without regard to case, because the system spells the class name "Edit".
    EXPECT_EQ(0, lstrcmpiW(L"EDIT", szClass));
    EXPECT_NE(0, GetWindowLongW(hText, GWL_STYLE) & ES_READONLY);
    EXPECT_EQ(0, GetWindowLongW(hText, GWL_STYLE) & (WS_BORDER | WS_VSCROLL | WS_HSCROLL));
    EXPECT_EQ(std::wstring(kNewsText), WindowText(hText));
    // The panel has its place now, and the text fills it.
    const RECT rc = PanelRectIn(m_host.Handle(), m_browser.GetSafeHwnd());
    EXPECT_EQ(kPanelRect.right - kPanelRect.left, rc.right - rc.left);
    EXPECT_EQ(kPanelRect.bottom - kPanelRect.top, rc.bottom - rc.top);
    RECT rcText{};
    GetClientRect(hText, &rcText);
    // Neither the panel nor the text control has a border, so the client width is the panel's full
    // 585.
    EXPECT_EQ(kPanelRect.right - kPanelRect.left, rcText.right);
    // The text keeps off the panel's edges.
    RECT rcFormat{};
    // Asks for the rectangle the text is laid out in, which is smaller than the client area by the
    // margins.
    SendMessageW(hText, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&rcFormat));
    EXPECT_GE(rcFormat.left, 6);
    EXPECT_GE(rcFormat.top, 4);
    EXPECT_LE(rcFormat.right, rcText.right - 6);
    // In the skin's colours: what the panel gives the text control to paint with.
    const HDC hdc = GetDC(hText);
    // A read-only edit control asks its parent for colours with WM_CTLCOLORSTATIC, not
    // WM_CTLCOLOREDIT. The test sends that message itself and reads back from the device context
    // what the panel set.
    const auto hbr = reinterpret_cast<HBRUSH>(SendMessageW(
        m_browser.GetSafeHwnd(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(hdc), reinterpret_cast<LPARAM>(hText)));
    EXPECT_NE(nullptr, hbr);
    EXPECT_EQ(RGB(236, 226, 204), GetTextColor(hdc));
    EXPECT_EQ(RGB(28, 20, 14), GetBkColor(hdc));
    ReleaseDC(hText, hdc);
    EXPECT_EQ(2u, server.Requests().size());
}

// The height is negative when it is given as character height, so a larger font has a smaller
// number. 0 means that no font was set or that it could not be read.
int TextFontHeight(HWND hText)
{
    LOGFONTW font{};
    const auto hFont = reinterpret_cast<HFONT>(SendMessageW(hText, WM_GETFONT, 0, 0));
    return hFont != nullptr && GetObjectW(hFont, sizeof(font), &font) != 0 ? font.lfHeight : 0;
}

TEST_F(WebBrowser2Test, ThePagesTextFollowsTheDisplaysScale)
{
    // Set before there is any text window, so the scale must be remembered until the window is
    // made.
    m_browser.SetScale(150);
    FaultServer server({NewsReply(kNewsHtml), NewsReply(kNewsHtml)});
    m_browser.Navigate(server.Url("/varnholt/updates/news/news.html"));
    ASSERT_TRUE(PumpUntil([this] { return !m_completed.empty(); }));
    const HWND hText = m_browser.GetTextWindow();
    ASSERT_NE(nullptr, hText);
    // The height at 100 % is 12, and 12 * 150 / 100 gives 18.
    EXPECT_EQ(-18, TextFontHeight(hText));
    RECT rcFormat{};
    SendMessageW(hText, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&rcFormat));
    EXPECT_GE(rcFormat.left, 12);
    // Moved to a display at 100 %.
    m_browser.SetScale(100);
    // An existing text window must follow a change of scale: the font goes back to 12 and the
    // margin shrinks, while the text stays as it was.
    EXPECT_EQ(-12, TextFontHeight(hText));
    SendMessageW(hText, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&rcFormat));
    EXPECT_LT(rcFormat.left, 12);
    EXPECT_EQ(std::wstring(kNewsText), WindowText(hText));
}

// A control manager that can make no site: the control cannot be placed, as where the system has no browser.
class CNoSiteManager final : public CBrowserOccManager
{
public:
    COleControlSite* CreateSite(COleControlContainer*) override { return nullptr; }
};

TEST(WebBrowser2WithoutControl, ThePanelShowsThePagesTextFetchedOnce)
{
    CNoSiteManager manager;
    // Must be in place before Create, since that is when the panel asks for a site.
    CBrowserOccManager::Install(&manager);
    CTestHostWindow host;
    ASSERT_NE(nullptr, host.Handle());
    CBrowserExternal external;
    std::vector<std::string> completed;
    {
        // The inner scope destroys the panel before the reference count is checked at the end.
        CWebBrowser2 browser;
        browser.SetDocumentCompleteHandler([&completed](const std::string& strUrl) { completed.push_back(strUrl); });
        ASSERT_TRUE(browser.Create(host.Handle(), 1007, &external));
        // The manager lives on this test's stack and is needed only during Create, so it is taken
        // out again at once and cannot reach later tests.
        CBrowserOccManager::Install(nullptr);
        EXPECT_TRUE(browser.IsShowingText());
        EXPECT_EQ(nullptr, browser.GetControl());
        EXPECT_EQ(nullptr, browser.GetSite());
        browser.MoveWindow(kPanelRect);
        // Showing text is not enough to give the panel its place: it stays at zero size until a
        // page has arrived.
        EXPECT_TRUE(IsZeroSize(PanelRectIn(host.Handle(), browser.GetSafeHwnd())));

        // One reply is enough here: without a control there is no request ahead of the text's
        // fetch.
        FaultServer server({NewsReply(kNewsHtml)});
        browser.Navigate(server.Url("/varnholt/updates/news/news.html"));
        ASSERT_TRUE(PumpUntil([&completed] { return !completed.empty(); }));
        EXPECT_EQ(std::wstring(kNewsText), WindowText(browser.GetTextWindow()));
        EXPECT_EQ(1u, server.Requests().size());
        EXPECT_FALSE(IsZeroSize(PanelRectIn(host.Handle(), browser.GetSafeHwnd())));
    }
    EXPECT_EQ(1u, completed.size());
    // Nothing kept a reference to the scripting object.
    EXPECT_EQ(0u, external.RefCount());
}

// What the text's fetch may meet; the control's own request before it gets the page.
struct FetchCase
{
    const char* pszName;
    // A list, because a redirect makes the fetch ask more than once.
    std::vector<FaultReply> replies; // for the text's fetch
    bool bShown;                     // the page's text is shown
};

class TextFetchTest : public WebBrowser2Test, public ::testing::WithParamInterface<FetchCase>
{
};

TEST_P(TextFetchTest, OnlyAWholePageIsShownAndNothingElseIsSaid)
{
    // The first reply is used up by the control's own request, so the case's replies start with
    // the second one.
    std::vector<FaultReply> replies{NewsReply(kNewsHtml)};
    replies.insert(replies.end(), GetParam().replies.begin(), GetParam().replies.end());
    // The redirect row, for example, comes to three requests: the control's, the one redirected
    // and the one that gets the page.
    const std::size_t nRequests = replies.size();
    FaultServer server(replies);
    m_browser.Navigate(server.Url("/varnholt/updates/news/news.html"));
    if (GetParam().bShown)
    {
        ASSERT_TRUE(PumpUntil([this] { return !m_completed.empty(); }));
        EXPECT_EQ(std::wstring(kNewsText), WindowText(m_browser.GetTextWindow()));
        EXPECT_FALSE(IsZeroSize(PanelRectIn(m_host.Handle(), m_browser.GetSafeHwnd())));
        return;
    }
    // A failed fetch reports nothing to wait for, so the test waits until the panel has changed to
    // text and each listed reply has been asked for.
    ASSERT_TRUE(PumpUntil([this, &server, nRequests]
                          { return m_browser.IsShowingText() && server.Requests().size() == nRequests; }));
    server.Finish();
    // The fetch's end is posted to the panel: let it arrive.
    ASSERT_TRUE(PumpUntil([this] { return !m_browser.IsFetchingText(); }));
    // One more round, so a late completion would still be seen by the checks below.
    PumpPending();
    // A failure stays silent: no document is reported, the panel keeps its zero size and the text
    // window stays empty.
    EXPECT_TRUE(m_completed.empty());
    EXPECT_FALSE(m_browser.IsDocumentComplete());
    EXPECT_TRUE(IsZeroSize(PanelRectIn(m_host.Handle(), m_browser.GetSafeHwnd())));
    ASSERT_NE(nullptr, m_browser.GetTextWindow());
    EXPECT_EQ(L"", WindowText(m_browser.GetTextWindow()));
}

// The large page announces 2 MiB and sends no body, so the length alone must rule it out. The
// chunked answer is complete but still not shown. The short one announces 4000 bytes and sends 15.
// A redirect is followed, and the page behind it is shown.
INSTANTIATE_TEST_SUITE_P(
    Replies, TextFetchTest,
    ::testing::Values(
        FetchCase{"NotFound", {FaultReply{ResponseHead(404, 9) + "not found"}}, false},
        FetchCase{"ServerError", {FaultReply{ResponseHead(500, 5) + "oops!"}}, false},
        FetchCase{"LargerThanANewsPage", {FaultReply{ResponseHead(200, 2 * 1024 * 1024)}}, false},
        FetchCase{
            "Chunked",
            {FaultReply{
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n5\r\nhello\r\n0\r\n\r\n"}},
            false},
        FetchCase{"CutShort", {FaultReply{ResponseHead(200, 4000) + "<p>Patch 41</p>"}}, false},
        FetchCase{"ClosedWithoutAnAnswer", {FaultReply{""}}, false},
        FetchCase{"Redirected",
                  {FaultReply{"HTTP/1.1 302 Found\r\nLocation: /varnholt/updates/news/news2.html\r\nContent-Length: "
                              "0\r\nConnection: close\r\n\r\n"},
                   NewsReply(kNewsHtml)},
                  true}),
    [](const ::testing::TestParamInfo<FetchCase>& info) { return std::string(info.param.pszName); });

TEST_F(WebBrowser2Test, DestroyingThePanelEndsAFetchStillGoingOn)
{
    const std::string strBody(kNewsHtml);
    FaultReply slow = NewsReply(strBody);
    // The whole reply less the body is the head, so the server pauses 10 bytes into the body, when
    // the fetch is already reading.
    slow.nPauseAt = slow.strBytes.size() - strBody.size() + 10;
    // Far longer than the 5 seconds allowed below, so a Destroy that waited for the rest of the
    // page would fail the test.
    slow.nPauseMs = 15000;
    FaultServer server({NewsReply(strBody), slow});
    m_browser.Navigate(server.Url("/varnholt/updates/news/news.html"));
    // The second request is the text's fetch, so from here on it is known to be under way.
    ASSERT_TRUE(PumpUntil([&server] { return server.Requests().size() == 2; }));
    const auto started = std::chrono::steady_clock::now();
    m_browser.Destroy();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(nullptr, m_browser.GetSafeHwnd());
    EXPECT_EQ(nullptr, GetDlgItem(m_host.Handle(), 1007));
    // A fetch that was cut off must not report a document.
    EXPECT_TRUE(m_completed.empty());
}

TEST_F(WebBrowser2Test, ThePanelGoesWithItsParent)
{
    FaultServer server({NewsReply(kNewsHtml), NewsReply(kNewsHtml)});
    m_browser.Navigate(server.Url("/varnholt/updates/news/news.html"));
    ASSERT_TRUE(PumpUntil([this] { return !m_completed.empty(); }));
    // Windows destroys the panel along with its parent, without Destroy being called; the panel
    // must notice and drop its handle.
    DestroyWindow(m_host.Handle());
    EXPECT_EQ(nullptr, m_browser.GetSafeHwnd());
    // Calling Destroy on a panel whose window is already gone must do no harm, and the fixture's
    // own clean-up then meets the same state.
    m_browser.Destroy();
}

} // namespace
