/*
 * Passes the COM calls that page scripts make on to a CBrowserExternal and turns its answers into
 * COM types. A script first has its name looked up by GetIDsOfNames, then passes the id it got to
 * Invoke, which wraps the text found as a BSTR. Names and values are UTF-8 on the inner side and
 * UTF-16 on the COM side, so both directions convert.
 */
#include "browser/win32/browser_external_dispatch.h"

#include "app/win32/win32_text.h"
#include "browser/browser_external.h"

#include <oleauto.h>

HRESULT STDMETHODCALLTYPE CBrowserExternalDispatch::QueryInterface(REFIID riid, void** ppvObject)
{
    if (ppvObject == nullptr)
    {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IUnknown))
    {
        *ppvObject = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CBrowserExternalDispatch::AddRef()
{
    return m_external.AddRef();
}

ULONG STDMETHODCALLTYPE CBrowserExternalDispatch::Release()
{
    return m_external.Release();
}

HRESULT STDMETHODCALLTYPE CBrowserExternalDispatch::GetTypeInfoCount(UINT*)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CBrowserExternalDispatch::GetTypeInfo(UINT, LCID, ITypeInfo**)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CBrowserExternalDispatch::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID,
                                                                  DISPID* rgDispId)
{
    // A call with no names may pass null arrays, since the loop then touches neither.
    if (cNames > 0 && (rgszNames == nullptr || rgDispId == nullptr))
    {
        return E_POINTER;
    }
    HRESULT hr = S_OK;
    // An unknown name does not stop the loop, so the slots after it are filled too.
    for (UINT i = 0; i < cNames; ++i)
    {
        const CBrowserExternal::DISPID dispid = rgszNames[i] != nullptr
                                                    ? m_external.GetIDsOfNames(Utf8FromWide(rgszNames[i]))
                                                    : CBrowserExternal::kDispidUnknown;
        rgDispId[i] = dispid;
        if (dispid == CBrowserExternal::kDispidUnknown)
        {
            hr = DISP_E_UNKNOWNNAME;
        }
    }
    return hr;
}

HRESULT STDMETHODCALLTYPE CBrowserExternalDispatch::Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS*,
                                                           VARIANT* pVarResult, EXCEPINFO*, UINT*)
{
    // With nowhere to put a result the object is not asked at all.
    if (pVarResult == nullptr)
    {
        return S_OK;
    }
    const auto value = m_external.Invoke(dispIdMember, wFlags);
    if (!value)
    {
        return S_OK;
    }
    // VariantInit frees nothing: the result is pure output, and what it held before is
    // overwritten.
    VariantInit(pVarResult);
    pVarResult->vt = VT_BSTR;
    // SysAllocString copies the text, so the temporary wide string may go; the caller frees the
    // BSTR.
    pVarResult->bstrVal = SysAllocString(WideFromUtf8(*value).c_str());
    return S_OK;
}
