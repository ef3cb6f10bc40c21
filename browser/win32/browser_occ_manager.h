#pragma once

#include <ole2.h>
#include <windows.h>

#include <string>

class COleControlSite;

// What a control's site reports to the window that holds the control, and what it needs of it. User-interface
// thread.
class CControlSiteEvents
{
public:
    virtual ~CControlSiteEvents() = default;
    // DWebBrowserEvents2: a document has completed (bTopLevel: the control's own, not a frame's).
    virtual void OnDocumentComplete(const std::wstring& wstrUrl, bool bTopLevel) = 0;
    // A navigation ended in an error (nStatus: the HRESULT or HTTP status the control gives).
    virtual void OnNavigateError(const std::wstring& wstrUrl, long nStatus, bool bTopLevel) = 0;
    // The page asks for a new window: for NewWindow3 with its address and NWMF_* flags, for NewWindow2 with no
    // address (bAddressKnown false). The control never opens one of its own: the site cancels every request.
    virtual void OnNewWindow(const std::wstring& wstrUrl, bool bAddressKnown, DWORD dwFlags) = 0;
};

// The container of an ActiveX control: the window the control is placed in (site requests start from it and
// climb its parents), the page-scripting object its pages are offered (null: none) and where the control's
// events go (null: nowhere).
struct COleControlContainer
{
    HWND m_hWnd = nullptr;
    IDispatch* m_pExternal = nullptr;
    CControlSiteEvents* m_pEvents = nullptr;
};

// The registered window message "CustomControlSiteMsg": WPARAM the request kind, LPARAM the address of the
// request record; a window that handles the request returns 1. The system gives the same id to every caller.
UINT CustomControlSiteMsg();

enum ESiteRequest : WPARAM
{
    siteRequestCreate = 1,
    siteRequestContextMenu = 2,
};

struct SiteCreateRequest
{
    COleControlContainer* m_pContainer = nullptr; // in: the container that needs a site
    COleControlSite* m_pSite = nullptr;           // out: the new site (one reference), null when none was made
};

struct ContextMenuRequest
{
    DWORD m_dwID = 0;                     // the context-menu id given to ShowContextMenu
    POINT* m_pPoint = nullptr;            // the screen point given to ShowContextMenu
    IUnknown* m_pCommandTarget = nullptr; // the command-target object given to ShowContextMenu
    IDispatch* m_pDispatch = nullptr;     // the object given to ShowContextMenu
    HRESULT m_hrResult = S_FALSE;         // what ShowContextMenu returns
};

// Sends the message to hWnd, then to each of its parents in turn, until one handles it (true) or none is left.
bool SendSiteMessage(HWND hWnd, WPARAM nKind, void* pRequest);

// What the main window answers to "CustomControlSiteMsg" (its OnCustomControlSiteMsg): kind 1 makes a new
// CBrowserControlSite for the record's container, kind 2 leaves the standard context menu (S_FALSE); 1 when
// handled, 0 for a null record or container and for any other kind.
LRESULT AnswerCustomControlSiteMsg(WPARAM nKind, LPARAM lParam);

// The control manager: makes the site of every ActiveX control a window of the process creates.
class CBrowserOccManager
{
public:
    CBrowserOccManager() = default;
    CBrowserOccManager(const CBrowserOccManager&) = delete;
    CBrowserOccManager& operator=(const CBrowserOccManager&) = delete;
    virtual ~CBrowserOccManager();

    // Asks the container's window (and its parents) for the site with "CustomControlSiteMsg"; when no window
    // makes one, the ordinary site (no document-host handler: the browser's own border and user interface, no
    // scripting object). Null for a null container. The caller holds the one reference of the result.
    virtual COleControlSite* CreateSite(COleControlContainer* pContainer);

    // The manager of the process (one made on first use unless Install gave one).
    static CBrowserOccManager& Get();
    // Makes pManager the process's manager (null: back to the one made on first use); not owned.
    static void Install(CBrowserOccManager* pManager);
};
