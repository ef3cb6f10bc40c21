#pragma once

#include <oaidl.h>
#include <windows.h>

class CBrowserExternal;

// The scripting object as page scripts reach it: window.external is this IDispatch, which answers through the
// application's CBrowserExternal (the property "xxyyzz", dispatch id 12345, read-only, "Wibble"). Its
// references are the object's own count, and releasing the last one deletes nothing: the application owns
// both. User-interface thread.
class CBrowserExternalDispatch final : public IDispatch
{
public:
    explicit CBrowserExternalDispatch(CBrowserExternal& external) : m_external(external) {}
    CBrowserExternalDispatch(const CBrowserExternalDispatch&) = delete;
    CBrowserExternalDispatch& operator=(const CBrowserExternalDispatch&) = delete;
    virtual ~CBrowserExternalDispatch() = default;

    // IUnknown: IDispatch and IUnknown only.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IDispatch: no type information; every name is answered in order (DISPID_UNKNOWN and DISP_E_UNKNOWNNAME for
    // one the object does not know); a property get of 12345 gives a new BSTR "Wibble", and every other call
    // returns S_OK writing nothing.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                            DISPID* rgDispId) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                                     VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

private:
    CBrowserExternal& m_external;
};
