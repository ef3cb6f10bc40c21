#pragma once

#include "browser/win32/ole_control_site.h"

#include <mshtmhst.h>

// The site of the news browser: the ordinary site plus a document-host user-interface handler, so the page is
// drawn without the browser's 3-D border and scroll bars, the browser shows no menus or toolbars of its own, keeps
// its standard context menus, and page scripts reach the container's scripting object as window.external.
class CBrowserControlSite : public COleControlSite
{
public:
    explicit CBrowserControlSite(COleControlContainer* pContainer);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;

    // The handler as the browser gets it, for tests.
    IDocHostUIHandler* DocHostUIHandler() { return &m_docHostUIHandler; }

protected:
    ~CBrowserControlSite() override = default;

private:
    // A nested object whose IUnknown is the site's.
    class CDocHostUIHandler final : public IDocHostUIHandler
    {
    public:
        explicit CDocHostUIHandler(CBrowserControlSite& site) : m_site(site) {}

        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override
        {
            return m_site.QueryInterface(riid, ppvObject);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return m_site.AddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return m_site.Release(); }

        HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD dwID, POINT* ppt, IUnknown* pcmdtReserved,
                                                  IDispatch* pdispReserved) override;
        HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* pInfo) override;
        HRESULT STDMETHODCALLTYPE ShowUI(DWORD dwID, IOleInPlaceActiveObject* pActiveObject,
                                         IOleCommandTarget* pCommandTarget, IOleInPlaceFrame* pFrame,
                                         IOleInPlaceUIWindow* pDoc) override;
        HRESULT STDMETHODCALLTYPE HideUI() override;
        HRESULT STDMETHODCALLTYPE UpdateUI() override;
        HRESULT STDMETHODCALLTYPE EnableModeless(WINBOOL fEnable) override;
        HRESULT STDMETHODCALLTYPE OnDocWindowActivate(WINBOOL fActivate) override;
        HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(WINBOOL fActivate) override;
        HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT prcBorder, IOleInPlaceUIWindow* pUIWindow,
                                               WINBOOL fRameWindow) override;
        HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG lpMsg, const GUID* pguidCmdGroup, DWORD nCmdID) override;
        HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* pchKey, DWORD dw) override;
        HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget* pDropTarget, IDropTarget** ppDropTarget) override;
        HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** ppDispatch) override;
        HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD dwTranslate, LPWSTR pchURLIn, LPWSTR* ppchURLOut) override;
        HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject* pDO, IDataObject** ppDORet) override;

    private:
        CBrowserControlSite& m_site;
    };

    CDocHostUIHandler m_docHostUIHandler;
};
