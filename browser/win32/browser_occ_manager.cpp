/*
 * Decides which kind of site an ActiveX control gets. CreateSite sends a request record up the
 * window chain, and a window that passes it to AnswerCustomControlSiteMsg gets a
 * CBrowserControlSite back in the same record. If no window supplies one, a plain COleControlSite
 * is made.
 */
#include "browser/win32/browser_occ_manager.h"

#include "browser/win32/browser_control_site.h"

namespace
{

// Borrowed: a manager must be uninstalled before it is destroyed, or Get would return a dangling
// reference.
CBrowserOccManager* g_pInstalledManager = nullptr;

} // namespace

UINT CustomControlSiteMsg()
{
    return RegisterWindowMessageW(L"CustomControlSiteMsg");
}

bool SendSiteMessage(HWND hWnd, WPARAM nKind, void* pRequest)
{
    const UINT nMessage = CustomControlSiteMsg();
    // GetParent also gives the owner of a popup window, so the climb can go on past a dialog.
    for (; hWnd != nullptr; hWnd = GetParent(hWnd))
    {
        if (SendMessageW(hWnd, nMessage, nKind, reinterpret_cast<LPARAM>(pRequest)) != 0)
        {
            return true;
        }
    }
    return false;
}

LRESULT AnswerCustomControlSiteMsg(WPARAM nKind, LPARAM lParam)
{
    switch (nKind)
    {
    case siteRequestCreate:
    {
        auto* pRequest = reinterpret_cast<SiteCreateRequest*>(lParam);
        if (pRequest == nullptr || pRequest->m_pContainer == nullptr)
        {
            return 0;
        }
        pRequest->m_pSite = new CBrowserControlSite(pRequest->m_pContainer);
        return 1;
    }
    case siteRequestContextMenu:
    {
        auto* pRequest = reinterpret_cast<ContextMenuRequest*>(lParam);
        if (pRequest == nullptr)
        {
            return 0;
        }
        // The browser's own standard menu for every kind of element.
        pRequest->m_hrResult = S_FALSE;
        return 1;
    }
    default:
        return 0;
    }
}

CBrowserOccManager::~CBrowserOccManager() = default;

COleControlSite* CBrowserOccManager::CreateSite(COleControlContainer* pContainer)
{
    if (pContainer == nullptr)
    {
        return nullptr;
    }
    // The record can live on the stack because SendMessageW returns only after the window has
    // answered.
    SiteCreateRequest request;
    request.m_pContainer = pContainer;
    if (SendSiteMessage(pContainer->m_hWnd, siteRequestCreate, &request) && request.m_pSite != nullptr)
    {
        return request.m_pSite;
    }
    return new COleControlSite(pContainer);
}

CBrowserOccManager& CBrowserOccManager::Get()
{
    static CBrowserOccManager manager;
    // The local manager exists even while another is installed, ready for Install(nullptr).
    return g_pInstalledManager != nullptr ? *g_pInstalledManager : manager;
}

void CBrowserOccManager::Install(CBrowserOccManager* pManager)
{
    g_pInstalledManager = pManager;
}
