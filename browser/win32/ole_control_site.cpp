/*
 * Hosts one browser control in a window and passes its events on. Attach connects the control in a
 * fixed order: identity, client site, activation, rectangle, events. Detach lets go of them and
 * also cleans up after an Attach that stopped half-way. In between, the control calls the site's
 * OLE interfaces, which answer from the container record and m_rc, or decline. Events arrive at
 * the nested CEventSink, whose Invoke unpacks the arguments and calls the container's
 * CControlSiteEvents.
 */
#include "browser/win32/ole_control_site.h"

#include <exdisp.h>
#include <exdispid.h>
#include <ocidl.h>
#include <oleauto.h>

namespace
{

// An event argument as passed: by value, or by reference to a VARIANT (the control's VARIANT* parameters).
const VARIANT& Deref(const VARIANT& var)
{
    // Unwraps one level, so the helpers below can treat both ways of passing an argument alike.
    if (var.vt == (VT_VARIANT | VT_BYREF) && var.pvarVal != nullptr)
    {
        return *var.pvarVal;
    }
    return var;
}

// The length comes from the BSTR itself, so embedded null characters survive. A null BSTR or
// another type gives an empty string.
std::wstring TextOf(const VARIANT& arg)
{
    const VARIANT& var = Deref(arg);
    if (var.vt == VT_BSTR && var.bstrVal != nullptr)
    {
        return std::wstring(var.bstrVal, SysStringLen(var.bstrVal));
    }
    if (var.vt == (VT_BSTR | VT_BYREF) && var.pbstrVal != nullptr && *var.pbstrVal != nullptr)
    {
        return std::wstring(*var.pbstrVal, SysStringLen(*var.pbstrVal));
    }
    return {};
}

long NumberOf(const VARIANT& arg)
{
    const VARIANT& var = Deref(arg);
    switch (var.vt)
    {
    case VT_I4:
    case VT_INT:
        return var.lVal;
    case VT_UI4:
    case VT_UINT:
        // The 32 bits are kept as they are: 0x80000000 becomes a negative long, and the cast to
        // DWORD in Invoke brings it back.
        return static_cast<long>(var.ulVal);
    case VT_I4 | VT_BYREF:
    case VT_INT | VT_BYREF:
    case VT_UI4 | VT_BYREF:
    case VT_UINT | VT_BYREF:
        // The by-reference pointers share one union slot and point to 32-bit integers, so a single
        // read serves these four types.
        return var.plVal != nullptr ? *var.plVal : 0;
    default:
        return 0;
    }
}

// The pointer is borrowed from the event's arguments, without a reference of its own, and is good
// only during the call.
IDispatch* DispatchOf(const VARIANT& arg)
{
    const VARIANT& var = Deref(arg);
    if (var.vt == VT_DISPATCH)
    {
        return var.pdispVal;
    }
    if (var.vt == (VT_DISPATCH | VT_BYREF) && var.ppdispVal != nullptr)
    {
        return *var.ppdispVal;
    }
    return nullptr;
}

// Writes through to the control's own variable. COM's true is VARIANT_TRUE, which is -1, not 1.
void SetCancel(const VARIANT& arg)
{
    if (arg.vt == (VT_BOOL | VT_BYREF) && arg.pboolVal != nullptr)
    {
        *arg.pboolVal = VARIANT_TRUE;
    }
}

// Clearing the pointer marks the step as undone, so Detach can run again without releasing twice.
template <class T> void ReleaseInto(T*& p)
{
    if (p != nullptr)
    {
        p->Release();
        p = nullptr;
    }
}

} // namespace

COleControlSite::COleControlSite(COleControlContainer* pContainer) : m_eventSink(*this)
{
    if (pContainer != nullptr)
    {
        // The record is copied: later changes to the caller's do not reach the site, but the
        // window, scripting object and event receiver it names must outlive their use here.
        m_container = *pContainer;
    }
}

// The control holds a reference to its site until Detach, so by now nothing of it is left to let go.
COleControlSite::~COleControlSite() = default;

// Returns true only when the control is active and its events are connected; otherwise everything
// taken so far is given back. A site that already has a control refuses another and keeps the
// first.
bool COleControlSite::Attach(IUnknown* pControl, const RECT& rc)
{
    if (pControl == nullptr || m_pObject != nullptr)
    {
        return false;
    }
    // Set before the activation, during which the control may ask GetWindowContext for its place.
    m_rc = rc;
    // The IUnknown pointer is kept as the control's identity for IsControl. The client site has to
    // be set before DoVerb, because the control activates itself through it.
    if (FAILED(pControl->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&m_pControlIdentity))) ||
        FAILED(pControl->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&m_pObject))) ||
        FAILED(m_pObject->SetClientSite(static_cast<IOleClientSite*>(this))))
    {
        Detach();
        return false;
    }
    RECT rcActivate = m_rc;
    if (FAILED(m_pObject->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, static_cast<IOleClientSite*>(this), 0,
                                 m_container.m_hWnd, &rcActivate)) ||
        FAILED(m_pObject->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&m_pInPlaceObject))))
    {
        Detach();
        return false;
    }
    // Position and clip are the same rectangle, so no part of the control is cut off.
    m_pInPlaceObject->SetObjectRects(&m_rc, &m_rc);

    IConnectionPointContainer* pPoints = nullptr;
    HRESULT hr = pControl->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&pPoints));
    if (SUCCEEDED(hr))
    {
        // The container of connection points is needed just for this lookup and is released
        // whether or not it succeeds.
        hr = pPoints->FindConnectionPoint(DIID_DWebBrowserEvents2, &m_pConnectionPoint);
        pPoints->Release();
    }
    if (SUCCEEDED(hr))
    {
        hr = m_pConnectionPoint->Advise(&m_eventSink, &m_dwCookie);
    }
    // A control without DWebBrowserEvents2 is turned away here, even though it is already active.
    if (FAILED(hr))
    {
        Detach();
        return false;
    }
    return true;
}

void COleControlSite::Detach()
{
    // Letting go of the control releases the references it holds on the site: the site stays until the end.
    AddRef();
    // Events are cut off first, so that closing the control does not report anything to the
    // container.
    if (m_pConnectionPoint != nullptr)
    {
        // A zero cookie means that the connection point was found but Advise did not succeed.
        if (m_dwCookie != 0)
        {
            m_pConnectionPoint->Unadvise(m_dwCookie);
            m_dwCookie = 0;
        }
        ReleaseInto(m_pConnectionPoint);
    }
    if (m_pInPlaceObject != nullptr)
    {
        // The control leaves the window before it is closed.
        m_pInPlaceObject->InPlaceDeactivate();
        ReleaseInto(m_pInPlaceObject);
    }
    if (m_pObject != nullptr)
    {
        // Closes without saving or asking. Clearing the client site afterwards makes the control
        // drop its reference on this object.
        m_pObject->Close(OLECLOSE_NOSAVE);
        m_pObject->SetClientSite(nullptr);
        ReleaseInto(m_pObject);
    }
    ReleaseInto(m_pControlIdentity);
    // This may be the last reference and delete the site, so no member may be touched after it.
    Release();
}

void COleControlSite::SetObjectRects(const RECT& rc)
{
    // Stored even without a control, as GetWindowContext reports it.
    m_rc = rc;
    if (m_pInPlaceObject != nullptr)
    {
        m_pInPlaceObject->SetObjectRects(&m_rc, &m_rc);
    }
}

// Tells the control's own document from that of a frame inside it: the object an event names is
// the control only if both have the same identity.
bool COleControlSite::IsControl(IDispatch* pDisp) const
{
    if (pDisp == nullptr || m_pControlIdentity == nullptr)
    {
        return false;
    }
    // Two interface pointers of one object can differ; COM promises the same address only for
    // IUnknown, so both sides are compared through that.
    IUnknown* pIdentity = nullptr;
    if (FAILED(pDisp->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pIdentity))))
    {
        return false;
    }
    const bool bSame = pIdentity == m_pControlIdentity;
    pIdentity->Release();
    return bSame;
}

HRESULT STDMETHODCALLTYPE COleControlSite::QueryInterface(REFIID riid, void** ppvObject)
{
    if (ppvObject == nullptr)
    {
        return E_POINTER;
    }
    // The casts matter: the site has several COM bases, each with its own table of functions, and
    // the caller must get the one it asked for. IUnknown has to give the same pointer on each
    // call.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleClientSite))
    {
        *ppvObject = static_cast<IOleClientSite*>(this);
    }
    else if (IsEqualIID(riid, IID_IOleWindow) || IsEqualIID(riid, IID_IOleInPlaceSite))
    {
        *ppvObject = static_cast<IOleInPlaceSite*>(this);
    }
    else if (IsEqualIID(riid, IID_IOleInPlaceUIWindow) || IsEqualIID(riid, IID_IOleInPlaceFrame))
    {
        *ppvObject = static_cast<IOleInPlaceFrame*>(this);
    }
    else
    {
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE COleControlSite::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_nRefCount));
}

ULONG STDMETHODCALLTYPE COleControlSite::Release()
{
    // The new count is kept in a local, since the member no longer exists after the delete.
    const LONG nCount = InterlockedDecrement(&m_nRefCount);
    if (nCount == 0)
    {
        delete this;
    }
    return static_cast<ULONG>(nCount);
}

HRESULT STDMETHODCALLTYPE COleControlSite::SaveObject()
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE COleControlSite::GetMoniker(DWORD, DWORD, IMoniker** ppmk)
{
    // Output pointers are cleared on failure too, as COM callers may rely on it.
    if (ppmk != nullptr)
    {
        *ppmk = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE COleControlSite::GetContainer(IOleContainer** ppContainer)
{
    if (ppContainer != nullptr)
    {
        *ppContainer = nullptr;
    }
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE COleControlSite::ShowObject()
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControlSite::OnShowWindow(WINBOOL)
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControlSite::RequestNewObjectLayout()
{
    return E_NOTIMPL;
}

// Serves the site and the frame alike: both are the container's window.
HRESULT STDMETHODCALLTYPE COleControlSite::GetWindow(HWND* phwnd)
{
    if (phwnd == nullptr)
    {
        return E_POINTER;
    }
    *phwnd = m_container.m_hWnd;
    return m_container.m_hWnd != nullptr ? S_OK : E_FAIL;
}

HRESULT STDMETHODCALLTYPE COleControlSite::ContextSensitiveHelp(WINBOOL)
{
    return E_NOTIMPL;
}

// Refusing here would stop the activation that Attach asks for.
HRESULT STDMETHODCALLTYPE COleControlSite::CanInPlaceActivate()
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControlSite::OnInPlaceActivate()
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControlSite::OnUIActivate()
{
    return S_OK;
}

// Tells the control where it is placed. The site acts as its own frame, and a null document window
// means that the frame is the document window too.
HRESULT STDMETHODCALLTYPE COleControlSite::GetWindowContext(IOleInPlaceFrame** ppFrame, IOleInPlaceUIWindow** ppDoc,
                                                            LPRECT lprcPosRect, LPRECT lprcClipRect,
                                                            LPOLEINPLACEFRAMEINFO lpFrameInfo)
{
    if (ppFrame == nullptr || ppDoc == nullptr || lprcPosRect == nullptr || lprcClipRect == nullptr ||
        lpFrameInfo == nullptr)
    {
        return E_POINTER;
    }
    *ppFrame = static_cast<IOleInPlaceFrame*>(this);
    // The frame pointer is handed out with a reference, which the control releases.
    AddRef();
    *ppDoc = nullptr;
    *lprcPosRect = m_rc;
    *lprcClipRect = m_rc;
    lpFrameInfo->fMDIApp = FALSE;
    lpFrameInfo->hwndFrame = m_container.m_hWnd;
    // The container offers no accelerator table, so the control has no keys to match against it.
    lpFrameInfo->haccel = nullptr;
    lpFrameInfo->cAccelEntries = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControlSite::Scroll(SIZE)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE COleControlSite::OnUIDeactivate(WINBOOL)
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControlSite::OnInPlaceDeactivate()
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControlSite::DiscardUndoState()
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE COleControlSite::DeactivateAndUndo()
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE COleControlSite::OnPosRectChange(LPCRECT lprcPosRect)
{
    if (lprcPosRect == nullptr)
    {
        return E_POINTER;
    }
    // The control is granted the place it asks for. It moves only when told through
    // SetObjectRects, so accepting the request without this call would change nothing.
    SetObjectRects(*lprcPosRect);
    return S_OK;
}

// This and the next two methods refuse border space, so the control cannot put toolbars round
// itself in the window.
HRESULT STDMETHODCALLTYPE COleControlSite::GetBorder(LPRECT)
{
    return INPLACE_E_NOTOOLSPACE;
}

HRESULT STDMETHODCALLTYPE COleControlSite::RequestBorderSpace(LPCBORDERWIDTHS)
{
    return INPLACE_E_NOTOOLSPACE;
}

HRESULT STDMETHODCALLTYPE COleControlSite::SetBorderSpace(LPCBORDERWIDTHS)
{
    return OLE_E_INVALIDRECT;
}

HRESULT STDMETHODCALLTYPE COleControlSite::SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR)
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControlSite::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE COleControlSite::SetMenu(HMENU, HOLEMENU, HWND)
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControlSite::RemoveMenus(HMENU)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE COleControlSite::SetStatusText(LPCOLESTR)
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControlSite::EnableModeless(WINBOOL)
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControlSite::TranslateAccelerator(LPMSG, WORD)
{
    // S_FALSE says that the frame did not use the key, so the control goes on with it.
    return S_FALSE;
}

HRESULT STDMETHODCALLTYPE COleControlSite::CEventSink::QueryInterface(REFIID riid, void** ppvObject)
{
    if (ppvObject == nullptr)
    {
        return E_POINTER;
    }
    // The sink has an identity of its own and does not lead to the site's interfaces.
    // DWebBrowserEvents2 is a pure dispatch interface, so its pointer is the IDispatch one.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, DIID_DWebBrowserEvents2))
    {
        *ppvObject = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE COleControlSite::CEventSink::GetTypeInfoCount(UINT* pctinfo)
{
    if (pctinfo != nullptr)
    {
        *pctinfo = 0;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE COleControlSite::CEventSink::GetTypeInfo(UINT, LCID, ITypeInfo**)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE COleControlSite::CEventSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*)
{
    return E_NOTIMPL;
}

// Receives the control's events. The number of arguments is checked before they are read, and
// events that are not handled also return S_OK.
HRESULT STDMETHODCALLTYPE COleControlSite::CEventSink::Invoke(DISPID dispIdMember, REFIID, LCID, WORD,
                                                              DISPPARAMS* pDispParams, VARIANT*, EXCEPINFO*, UINT*)
{
    if (pDispParams == nullptr)
    {
        return S_OK;
    }
    // The arguments come last first.
    const UINT nArgs = pDispParams->cArgs;
    const VARIANT* args = pDispParams->rgvarg;
    CControlSiteEvents* pEvents = m_site.m_container.m_pEvents;
    switch (dispIdMember)
    {
    case DISPID_DOCUMENTCOMPLETE: // (IDispatch* pDisp, VARIANT* URL)
        if (nArgs >= 2 && pEvents != nullptr)
        {
            // With two arguments, args[0] is the address and args[1] the object whose document
            // completed.
            pEvents->OnDocumentComplete(TextOf(args[0]), m_site.IsControl(DispatchOf(args[1])));
        }
        break;
    case DISPID_NAVIGATEERROR: // (IDispatch* pDisp, VARIANT* URL, VARIANT* Frame, VARIANT* StatusCode, VARIANT_BOOL*
                               // Cancel)
        if (nArgs >= 5 && pEvents != nullptr)
        {
            // Of five parameters, number n counted from 0 is args[4 - n]: the address is args[3],
            // the status args[1]. Cancel, args[0], is left as it came.
            pEvents->OnNavigateError(TextOf(args[3]), NumberOf(args[1]), m_site.IsControl(DispatchOf(args[4])));
        }
        break;
    case DISPID_NEWWINDOW2: // (IDispatch** ppDisp, VARIANT_BOOL* Cancel)
        if (nArgs >= 2)
        {
            // Cancelled before the receiver is called and even when there is none, so the refusal
            // does not depend on it.
            SetCancel(args[0]);
            if (pEvents != nullptr)
            {
                pEvents->OnNewWindow(std::wstring(), false, 0);
            }
        }
        break;
    case DISPID_NEWWINDOW3: // (IDispatch** ppDisp, VARIANT_BOOL* Cancel, DWORD dwFlags, BSTR bstrUrlContext, BSTR
                            // bstrUrl)
        if (nArgs >= 5)
        {
            // Here Cancel is the second of five parameters and so args[3]; the flags are args[2]
            // and the address args[0].
            SetCancel(args[3]);
            if (pEvents != nullptr)
            {
                pEvents->OnNewWindow(TextOf(args[0]), true, static_cast<DWORD>(NumberOf(args[2])));
            }
        }
        break;
    default:
        break;
    }
    return S_OK;
}
