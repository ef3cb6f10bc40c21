#include "browser/win32/browser_control_site.h"

CBrowserControlSite::CBrowserControlSite(COleControlContainer* pContainer)
    : COleControlSite(pContainer), m_docHostUIHandler(*this)
{
}

HRESULT STDMETHODCALLTYPE CBrowserControlSite::QueryInterface(REFIID riid, void** ppvObject)
{
    if (ppvObject != nullptr && IsEqualIID(riid, __uuidof(IDocHostUIHandler)))
    {
        *ppvObject = static_cast<IDocHostUIHandler*>(&m_docHostUIHandler);
        AddRef();
        return S_OK;
    }
    return COleControlSite::QueryInterface(riid, ppvObject);
}

HRESULT STDMETHODCALLTYPE CBrowserControlSite::CDocHostUIHandler::ShowContextMenu(DWORD dwID, POINT* ppt,
                                                                                  IUnknown* pcmdtReserved,
                                                                                  IDispatch* pdispReserved)
{
    if (pcmdtReserved == nullptr)
    {
        return S_FALSE;
    }
    IOleWindow* pWindow = nullptr;
    if (FAILED(pcmdtReserved->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&pWindow))) || pWindow == nullptr)
    {
        return S_FALSE;
    }
    HWND hWnd = nullptr;
    const HRESULT hr = pWindow->GetWindow(&hWnd);
    pWindow->Release();
    if (FAILED(hr) || hWnd == nullptr)
    {
        return S_FALSE;
    }
    ContextMenuRequest request;
    request.m_dwID = dwID;
    request.m_pPoint = ppt;
    request.m_pCommandTarget = pcmdtReserved;
    request.m_pDispatch = pdispReserved;
    request.m_hrResult = S_FALSE;
    return SendSiteMessage(hWnd, siteRequestContextMenu, &request) ? request.m_hrResult : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CBrowserControlSite::CDocHostUIHandler::GetHostInfo(DOCHOSTUIINFO* pInfo)
{
    if (pInfo == nullptr)
    {
        return E_POINTER;
    }
    // The page's scroll bars are the document's, which only a flag removes; and the program is DPI aware, so the
    // engine draws the page at the display's scale instead of leaving it small.
    pInfo->dwFlags = DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO | DOCHOSTUIFLAG_DPI_AWARE;
    pInfo->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBrowserControlSite::CDocHostUIHandler::ShowUI(DWORD, IOleInPlaceActiveObject*,
                                                                         IOleCommandTarget*, IOleInPlaceFrame*,
                                                                         IOleInPlaceUIWindow*)
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBrowserControlSite::CDocHostUIHandler::HideUI()
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBrowserControlSite::CDocHostUIHandler::UpdateUI()
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBrowserControlSite::CDocHostUIHandler::EnableModeless(WINBOOL)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CBrowserControlSite::CDocHostUIHandler::OnDocWindowActivate(WINBOOL)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CBrowserControlSite::CDocHostUIHandler::OnFrameWindowActivate(WINBOOL)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CBrowserControlSite::CDocHostUIHandler::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, WINBOOL)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CBrowserControlSite::CDocHostUIHandler::TranslateAccelerator(LPMSG, const GUID*, DWORD)
{
    return S_FALSE;
}

HRESULT STDMETHODCALLTYPE CBrowserControlSite::CDocHostUIHandler::GetOptionKeyPath(LPOLESTR* pchKey, DWORD)
{
    if (pchKey != nullptr)
    {
        *pchKey = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CBrowserControlSite::CDocHostUIHandler::GetDropTarget(IDropTarget*,
                                                                                IDropTarget** ppDropTarget)
{
    if (ppDropTarget != nullptr)
    {
        *ppDropTarget = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CBrowserControlSite::CDocHostUIHandler::GetExternal(IDispatch** ppDispatch)
{
    if (ppDispatch == nullptr)
    {
        return E_POINTER;
    }
    *ppDispatch = m_site.Container().m_pExternal;
    if (*ppDispatch == nullptr)
    {
        return E_NOTIMPL;
    }
    (*ppDispatch)->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBrowserControlSite::CDocHostUIHandler::TranslateUrl(DWORD, LPWSTR, LPWSTR* ppchURLOut)
{
    if (ppchURLOut != nullptr)
    {
        *ppchURLOut = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CBrowserControlSite::CDocHostUIHandler::FilterDataObject(IDataObject*, IDataObject** ppDORet)
{
    if (ppDORet != nullptr)
    {
        *ppDORet = nullptr;
    }
    return E_NOTIMPL;
}
