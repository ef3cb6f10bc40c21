#pragma once

#include <activscp.h>
#include <windows.h>

#include <map>
#include <optional>
#include <string>

// The system's JScript engine with named objects of the test's own: what a page script sees of the objects it is
// given, without an HTML engine.
class CScriptHost final : public IActiveScriptSite
{
public:
    CScriptHost();
    ~CScriptHost();
    CScriptHost(const CScriptHost&) = delete;
    CScriptHost& operator=(const CScriptHost&) = delete;

    // Whether the engine could be made and started.
    bool IsReady() const { return m_pParse != nullptr; }
    // Offers pObject (not owned; it must outlive the host) to scripts under strName.
    bool AddObject(const std::wstring& strName, IDispatch* pObject);
    // The value of one expression as text (String(value) in the script), or nothing when the script failed.
    std::optional<std::wstring> Evaluate(const std::wstring& strExpression);
    // The last script error's description.
    const std::wstring& LastError() const { return m_strLastError; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetLCID(LCID* plcid) override;
    HRESULT STDMETHODCALLTYPE GetItemInfo(LPCOLESTR pstrName, DWORD dwReturnMask, IUnknown** ppiunkItem,
                                          ITypeInfo** ppti) override;
    HRESULT STDMETHODCALLTYPE GetDocVersionString(BSTR* pbstrVersion) override;
    HRESULT STDMETHODCALLTYPE OnScriptTerminate(const VARIANT* pvarResult, const EXCEPINFO* pexcepinfo) override;
    HRESULT STDMETHODCALLTYPE OnStateChange(SCRIPTSTATE ssScriptState) override;
    HRESULT STDMETHODCALLTYPE OnScriptError(IActiveScriptError* pscripterror) override;
    HRESULT STDMETHODCALLTYPE OnEnterScript() override;
    HRESULT STDMETHODCALLTYPE OnLeaveScript() override;

private:
    IActiveScript* m_pScript = nullptr;
    IActiveScriptParse64* m_pParse = nullptr;
    std::map<std::wstring, IDispatch*> m_objects;
    std::wstring m_strLastError;
};
