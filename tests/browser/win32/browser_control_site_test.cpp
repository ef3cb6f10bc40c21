/*
 * Tests how an embedded browser control gets its site and what that site tells the browser.
 * CBrowserOccManager asks for a site with a message that climbs from the container's window
 * through its parents; a window that answers supplies a CBrowserControlSite, otherwise the control
 * gets a plain COleControlSite. The special site adds an IDocHostUIHandler, which sets the
 * browser's look, hands out the scripting object and sends context menu requests up the same
 * message path. CTestHostWindow plays the main window and counts the requests, and when made with
 * false it leaves them unanswered.
 */
#include "browser/win32/browser_control_site.h"

#include "browser/browser_external.h"
#include "browser/win32/browser_external_dispatch.h"
#include "browser/win32/browser_occ_manager.h"
#include "browser_test_window.h"

#include <gtest/gtest.h>

namespace
{

// A site made for a test; released at the end.
struct SiteRef
{
    // Takes over the single reference that new or CreateSite hands out, so a SiteRef must not be
    // copied. Declare it after the container its site points to: it is then destroyed first.
    COleControlSite* p = nullptr;
    ~SiteRef()
    {
        if (p != nullptr)
        {
            p->Release();
        }
    }
};

// Tells the browser's site from an ordinary one. The reference that a successful query adds is
// given back at once, so the site's count ends as it began.
bool HasDocHostUIHandler(COleControlSite* pSite)
{
    IDocHostUIHandler* pHandler = nullptr;
    if (FAILED(pSite->QueryInterface(__uuidof(IDocHostUIHandler), reinterpret_cast<void**>(&pHandler))))
    {
        return false;
    }
    pHandler->Release();
    return true;
}

TEST(BrowserControlSite, HostInfoAsksForNoBorderNoScrollBarsAndTheDisplaysScaleAndLeavesTheRestAlone)
{
    COleControlContainer container;
    SiteRef site{new CBrowserControlSite(&container)};
    DOCHOSTUIINFO info{};
    info.cbSize = sizeof(info);
    // Start values that differ from the expected ones show what the handler writes:
    // DOCHOSTUIFLAG_DIALOG must be gone afterwards, so the flags are replaced and not merged,
    // while cbSize and the style sheet pointer must survive.
    info.dwFlags = DOCHOSTUIFLAG_DIALOG;
    info.dwDoubleClick = DOCHOSTUIDBLCLK_SHOWCODE;
    wchar_t szCss[] = L"body{}";
    info.pchHostCss = szCss;
    ASSERT_EQ(S_OK, static_cast<CBrowserControlSite*>(site.p)->DocHostUIHandler()->GetHostInfo(&info));
    EXPECT_EQ(static_cast<DWORD>(DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO | DOCHOSTUIFLAG_DPI_AWARE),
              info.dwFlags);
    EXPECT_EQ(static_cast<DWORD>(DOCHOSTUIDBLCLK_DEFAULT), info.dwDoubleClick);
    EXPECT_EQ(sizeof(info), info.cbSize);
    EXPECT_EQ(szCss, info.pchHostCss);
}

TEST(BrowserControlSite, TheHandlerClaimsTheUserInterfaceAndLeavesTheRestToTheBrowser)
{
    COleControlContainer container;
    SiteRef site{new CBrowserControlSite(&container)};
    IDocHostUIHandler* p = static_cast<CBrowserControlSite*>(site.p)->DocHostUIHandler();
    MSG msg{};
    // The out pointers start as 1, an address that is never followed, so that finding null later
    // proves the handler cleared them even though it returned E_NOTIMPL.
    LPOLESTR pszKey = reinterpret_cast<LPOLESTR>(1);
    IDropTarget* pDrop = reinterpret_cast<IDropTarget*>(1);
    LPWSTR pszUrl = reinterpret_cast<LPWSTR>(1);
    IDataObject* pData = reinterpret_cast<IDataObject*>(1);
    wchar_t szIn[] = L"http://example.org/";
    EXPECT_EQ(S_OK, p->ShowUI(0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(S_OK, p->HideUI());
    EXPECT_EQ(S_OK, p->UpdateUI());
    EXPECT_EQ(E_NOTIMPL, p->EnableModeless(TRUE));
    EXPECT_EQ(E_NOTIMPL, p->OnDocWindowActivate(TRUE));
    EXPECT_EQ(E_NOTIMPL, p->OnFrameWindowActivate(TRUE));
    EXPECT_EQ(E_NOTIMPL, p->ResizeBorder(nullptr, nullptr, TRUE));
    // S_FALSE says the key was not handled, which leaves it to the browser's own processing.
    EXPECT_EQ(S_FALSE, p->TranslateAccelerator(&msg, nullptr, 0));
    EXPECT_EQ(E_NOTIMPL, p->GetOptionKeyPath(&pszKey, 0));
    EXPECT_EQ(nullptr, pszKey);
    EXPECT_EQ(E_NOTIMPL, p->GetDropTarget(nullptr, &pDrop));
    EXPECT_EQ(nullptr, pDrop);
    EXPECT_EQ(E_NOTIMPL, p->TranslateUrl(0, szIn, &pszUrl));
    EXPECT_EQ(nullptr, pszUrl);
    EXPECT_EQ(E_NOTIMPL, p->FilterDataObject(nullptr, &pData));
    EXPECT_EQ(nullptr, pData);
    // Its IUnknown is the site's.
    IUnknown* pUnknown = nullptr;
    ASSERT_EQ(S_OK, p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnknown)));
    // COM identifies an object by its IUnknown pointer, so handler and site must give the same
    // one. The cast goes through IOleClientSite to pick one of the site's several interface bases.
    EXPECT_EQ(static_cast<IUnknown*>(static_cast<IOleClientSite*>(site.p)), pUnknown);
    pUnknown->Release();
}

TEST(BrowserControlSite, GetExternalHandsOutTheContainersScriptingObject)
{
    CBrowserExternal external;
    // The dispatch object lives on the stack and passes its reference count on to external, which
    // starts at 0; dropping back to 0 must therefore not delete anything.
    CBrowserExternalDispatch dispatch(external);
    COleControlContainer container;
    container.m_pExternal = &dispatch;
    SiteRef site{new CBrowserControlSite(&container)};
    IDispatch* pExternal = nullptr;
    ASSERT_EQ(S_OK, static_cast<CBrowserControlSite*>(site.p)->DocHostUIHandler()->GetExternal(&pExternal));
    EXPECT_EQ(static_cast<IDispatch*>(&dispatch), pExternal);
    // GetExternal adds a reference for its caller, who has to release it.
    EXPECT_EQ(1u, external.RefCount());
    pExternal->Release();
    EXPECT_EQ(0u, external.RefCount());

    COleControlContainer none;
    SiteRef bare{new CBrowserControlSite(&none)};
    // A container without a scripting object must give a result other than S_OK and also overwrite
    // the stale pointer with null.
    pExternal = reinterpret_cast<IDispatch*>(1);
    EXPECT_NE(S_OK, static_cast<CBrowserControlSite*>(bare.p)->DocHostUIHandler()->GetExternal(&pExternal));
    EXPECT_EQ(nullptr, pExternal);
}

TEST(BrowserControlSite, OnlyTheBrowsersSiteHasTheDocumentHostHandler)
{
    COleControlContainer container;
    SiteRef browser{new CBrowserControlSite(&container)};
    SiteRef ordinary{new COleControlSite(&container)};
    EXPECT_TRUE(HasDocHostUIHandler(browser.p));
    EXPECT_FALSE(HasDocHostUIHandler(ordinary.p));
    // Both are client sites and in-place sites; neither answers IDispatch (ambient properties keep the defaults).
    for (COleControlSite* pSite : {browser.p, ordinary.p})
    {
        for (const IID& iid : {IID_IOleClientSite, IID_IOleInPlaceSite, IID_IOleWindow, IID_IOleInPlaceFrame})
        {
            IUnknown* p = nullptr;
            EXPECT_EQ(S_OK, pSite->QueryInterface(iid, reinterpret_cast<void**>(&p)));
            if (p != nullptr)
            {
                p->Release();
            }
        }
        // A refused query has to clear the out pointer too, as COM requires.
        IUnknown* p = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(E_NOINTERFACE, pSite->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&p)));
        EXPECT_EQ(nullptr, p);
    }
}

// An object with or without a window, as the browser passes its command target to ShowContextMenu.
class CCommandTarget final : public IOleWindow
{
public:
    CCommandTarget(bool bWindowInterface, HWND hWnd) : m_bWindowInterface(bWindowInterface), m_hWnd(hWnd) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override
    {
        // With bWindowInterface false, IOleWindow is denied even if a window handle is stored, so
        // a caller that asks for the interface cannot reach the window.
        if (IsEqualIID(riid, IID_IUnknown) || (m_bWindowInterface && IsEqualIID(riid, IID_IOleWindow)))
        {
            *ppvObject = static_cast<IOleWindow*>(this);
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    // The object lives on the test's stack, so counting is left out and Release never deletes it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* phwnd) override
    {
        *phwnd = m_hWnd;
        // A null handle gives the case of an object that has the interface but no window to
        // report.
        return m_hWnd != nullptr ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(WINBOOL) override { return E_NOTIMPL; }

private:
    bool m_bWindowInterface;
    HWND m_hWnd;
};

TEST(BrowserControlSite, AContextMenuRequestGoesUpToTheMainWindowWhichLeavesTheStandardMenu)
{
    CTestHostWindow host;
    ASSERT_NE(nullptr, host.Handle()) << "no window could be made (is DISPLAY set?)";
    const HWND hChild = MakeChildWindow(host.Handle(), 5);
    ASSERT_NE(nullptr, hChild);
    COleControlContainer container;
    // The child window is where the request starts; the host above it is the one that answers.
    container.m_hWnd = hChild;
    SiteRef site{new CBrowserControlSite(&container)};
    IDocHostUIHandler* p = static_cast<CBrowserControlSite*>(site.p)->DocHostUIHandler();
    POINT pt{10, 10};

    // No command target, none with a window interface, none with a window: the standard menu, nothing asked.
    CCommandTarget noInterface(false, hChild);
    CCommandTarget noWindow(true, nullptr);
    EXPECT_EQ(S_FALSE, p->ShowContextMenu(0, &pt, nullptr, nullptr));
    EXPECT_EQ(S_FALSE, p->ShowContextMenu(0, &pt, &noInterface, nullptr));
    EXPECT_EQ(S_FALSE, p->ShowContextMenu(0, &pt, &noWindow, nullptr));
    // The return value alone could not tell a skipped request from one answered with S_FALSE; the
    // count of 0 can.
    EXPECT_EQ(0, host.ContextMenuRequests());

    // From the browser's window up to the main window, whose answer is returned.
    CCommandTarget target(true, hChild);
    EXPECT_EQ(S_FALSE, p->ShowContextMenu(CONTEXT_MENU_ANCHOR, &pt, &target, nullptr));
    EXPECT_EQ(1, host.ContextMenuRequests());
    // Changing the answer from S_FALSE to S_OK proves that the window's result is passed through
    // and is not a fixed value.
    host.SetContextMenuAnswer(S_OK);
    EXPECT_EQ(S_OK, p->ShowContextMenu(CONTEXT_MENU_IMAGE, &pt, &target, nullptr));
    EXPECT_EQ(2, host.ContextMenuRequests());
}

TEST(BrowserControlSite, AContextMenuRequestNoWindowAnswersGivesTheStandardMenu)
{
    CTestHostWindow host(false);
    ASSERT_NE(nullptr, host.Handle());
    COleControlContainer container;
    container.m_hWnd = MakeChildWindow(host.Handle(), 5);
    SiteRef site{new CBrowserControlSite(&container)};
    CCommandTarget target(true, container.m_hWnd);
    POINT pt{1, 1};
    EXPECT_EQ(S_FALSE, static_cast<CBrowserControlSite*>(site.p)->DocHostUIHandler()->ShowContextMenu(
                           CONTEXT_MENU_TEXTSELECT, &pt, &target, nullptr));
    // The request did reach the window, so S_FALSE is the fallback for a message left unhandled,
    // not a sign that none was sent.
    EXPECT_EQ(1, host.ContextMenuRequests());
}

TEST(SiteMessage, GoesUpTheParentsUntilOneHandlesIt)
{
    CTestHostWindow host;
    ASSERT_NE(nullptr, host.Handle());
    const HWND hChild = MakeChildWindow(host.Handle(), 5);
    const HWND hGrandChild = MakeChildWindow(hChild, 6);
    ContextMenuRequest request;
    // Preset to a failure, so that the S_FALSE below can only have come from the window that
    // handled the request. It has to climb two levels, from grandchild to child to host.
    request.m_hrResult = E_FAIL;
    EXPECT_TRUE(SendSiteMessage(hGrandChild, siteRequestContextMenu, &request));
    EXPECT_EQ(S_FALSE, request.m_hrResult);
    EXPECT_EQ(1, host.ContextMenuRequests());
    // With no window to start from, nothing is sent and the request counts as unhandled.
    EXPECT_FALSE(SendSiteMessage(nullptr, siteRequestContextMenu, &request));
    // A kind nobody knows is handled by nobody.
    EXPECT_FALSE(SendSiteMessage(hGrandChild, 7, &request));

    CTestHostWindow silent(false);
    EXPECT_FALSE(SendSiteMessage(MakeChildWindow(silent.Handle(), 5), siteRequestContextMenu, &request));
    EXPECT_EQ(1, silent.ContextMenuRequests());
    // The same id for every caller.
    EXPECT_EQ(RegisterWindowMessageW(L"CustomControlSiteMsg"), CustomControlSiteMsg());
}

TEST(SiteMessage, TheMainWindowsAnswer)
{
    // A result of 1 means handled, 0 not handled. A create request needs both a record and a
    // container in it, a context menu request needs only its record, and the kinds 0 and 3 are
    // refused even with a complete record.
    struct Case
    {
        WPARAM nKind;
        bool bRecord;
        bool bContainer;
        LRESULT nResult;
    };
    COleControlContainer container;
    for (const Case& c :
         {Case{siteRequestCreate, true, true, 1}, Case{siteRequestCreate, true, false, 0},
          Case{siteRequestCreate, false, false, 0}, Case{siteRequestContextMenu, true, false, 1},
          Case{siteRequestContextMenu, false, false, 0}, Case{3, true, true, 0}, Case{0, true, true, 0}})
    {
        SiteCreateRequest create;
        create.m_pContainer = c.bContainer ? &container : nullptr;
        ContextMenuRequest menu;
        // A handled menu request must turn this into S_FALSE, which asks for the standard menu.
        menu.m_hrResult = E_FAIL;
        void* pRecord = nullptr;
        if (c.bRecord)
        {
            // The message carries the record as a bare pointer, so its type has to match the kind;
            // unknown kinds get the create record.
            pRecord = c.nKind == siteRequestContextMenu ? static_cast<void*>(&menu) : static_cast<void*>(&create);
        }
        EXPECT_EQ(c.nResult, AnswerCustomControlSiteMsg(c.nKind, reinterpret_cast<LPARAM>(pRecord)))
            << "kind " << c.nKind << ", record " << c.bRecord << ", container " << c.bContainer;
        if (c.nKind == siteRequestCreate && c.nResult == 1)
        {
            ASSERT_NE(nullptr, create.m_pSite);
            EXPECT_TRUE(HasDocHostUIHandler(create.m_pSite));
            // The new site's reference belongs to whoever asked for it.
            create.m_pSite->Release();
        }
        else
        {
            // Holds for refused create requests and for the other kinds, which must not make a
            // site.
            EXPECT_EQ(nullptr, create.m_pSite);
        }
        if (c.nKind == siteRequestContextMenu && c.nResult == 1)
        {
            EXPECT_EQ(S_FALSE, menu.m_hrResult);
        }
    }
}

TEST(BrowserOccManager, EverySiteComesFromTheMainWindowWhenItAnswers)
{
    CTestHostWindow host;
    ASSERT_NE(nullptr, host.Handle());
    COleControlContainer container;
    container.m_hWnd = MakeChildWindow(host.Handle(), 1007);
    CBrowserOccManager manager;
    SiteRef first{manager.CreateSite(&container)};
    SiteRef second{manager.CreateSite(&container)};
    ASSERT_NE(nullptr, first.p);
    ASSERT_NE(nullptr, second.p);
    // Each call makes its own site, and each costs one request, hence the count of 2.
    EXPECT_NE(first.p, second.p);
    EXPECT_TRUE(HasDocHostUIHandler(first.p));
    EXPECT_TRUE(HasDocHostUIHandler(second.p));
    EXPECT_EQ(2, host.SiteRequests());
    // Without a container there is no site and no request: the count stays at 2.
    EXPECT_EQ(nullptr, manager.CreateSite(nullptr));
    EXPECT_EQ(2, host.SiteRequests());
}

TEST(BrowserOccManager, WithoutAnAnswerTheControlGetsTheOrdinarySite)
{
    CTestHostWindow host(false);
    ASSERT_NE(nullptr, host.Handle());
    COleControlContainer container;
    container.m_hWnd = MakeChildWindow(host.Handle(), 1007);
    CBrowserOccManager manager;
    SiteRef site{manager.CreateSite(&container)};
    ASSERT_NE(nullptr, site.p);
    // The fallback is a working site that merely lacks the document host handler; the count of 1
    // shows that the window was asked first.
    EXPECT_FALSE(HasDocHostUIHandler(site.p));
    EXPECT_EQ(1, host.SiteRequests());
}

} // namespace
