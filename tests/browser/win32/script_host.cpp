/*
 * Runs script expressions in the system's JScript engine and acts as the engine's site. The
 * constructor starts the engine, AddObject registers a name, and Evaluate parses an expression;
 * when the script uses a registered name, the engine calls back into GetItemInfo for the object
 * behind it. Error text from a failed parse or from OnScriptError ends up in the same last-error
 * string.
 */
#include "script_host.h"

#include <oleauto.h>

namespace
{

// The JScript engine's class id ({F414C260-6AC0-11CF-B6D1-00AA00BBBB58}).
const CLSID kClsidJScript = {0xF414C260, 0x6AC0, 0x11CF, {0xB6, 0xD1, 0x00, 0xAA, 0x00, 0xBB, 0xBB, 0x58}};

} // namespace

// COM must already be initialised on this thread. On any failure m_pParse ends up null, which is
// what IsReady reports.
CScriptHost::CScriptHost()
{
    if (FAILED(CoCreateInstance(kClsidJScript, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript,
                                reinterpret_cast<void**>(&m_pScript))))
    {
        m_pScript = nullptr;
        return;
    }
    if (FAILED(m_pScript->QueryInterface(__uuidof(IActiveScriptParse64), reinterpret_cast<void**>(&m_pParse))))
    {
        m_pParse = nullptr;
        return;
    }
    // The order matters: the engine needs its site before it can be initialised and connected. If
    // a step fails only the parser is dropped here; the engine itself is left to the destructor.
    if (FAILED(m_pScript->SetScriptSite(this)) || FAILED(m_pParse->InitNew()) ||
        FAILED(m_pScript->SetScriptState(SCRIPTSTATE_CONNECTED)))
    {
        m_pParse->Release();
        m_pParse = nullptr;
    }
}

CScriptHost::~CScriptHost()
{
    if (m_pParse != nullptr)
    {
        m_pParse->Release();
    }
    if (m_pScript != nullptr)
    {
        // Close makes the engine let go of its site and the named objects, so it comes before the
        // last Release.
        m_pScript->Close();
        m_pScript->Release();
    }
}

bool CScriptHost::AddObject(const std::wstring& strName, IDispatch* pObject)
{
    if (m_pScript == nullptr)
    {
        return false;
    }
    // Stored before the engine hears of the name, so a GetItemInfo call at any time after that
    // finds it. Adding a name again replaces the pointer.
    m_objects[strName] = pObject;
    return SUCCEEDED(m_pScript->AddNamedItem(strName.c_str(), SCRIPTITEM_ISVISIBLE));
}

std::optional<std::wstring> CScriptHost::Evaluate(const std::wstring& strExpression)
{
    if (m_pParse == nullptr)
    {
        return std::nullopt;
    }
    // The script does the conversion, so numbers and undefined come back as strings too: a length
    // of 6 arrives as "6".
    const std::wstring strCode = L"String(" + strExpression + L")";
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO excep{};
    const HRESULT hr = m_pParse->ParseScriptText(strCode.c_str(), nullptr, nullptr, nullptr, 0, 0,
                                                 SCRIPTTEXT_ISEXPRESSION, &result, &excep);
    if (excep.bstrDescription != nullptr)
    {
        m_strLastError = excep.bstrDescription;
    }
    // The engine hands over these strings and the caller frees them; SysFreeString accepts null,
    // so no check is needed.
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    // Any result that is not a string counts as failure, and is cleared so that an object in it is
    // released.
    if (FAILED(hr) || result.vt != VT_BSTR)
    {
        VariantClear(&result);
        return std::nullopt;
    }
    std::wstring strValue(result.bstrVal, SysStringLen(result.bstrVal));
    VariantClear(&result);
    return strValue;
}

HRESULT STDMETHODCALLTYPE CScriptHost::QueryInterface(REFIID riid, void** ppvObject)
{
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IActiveScriptSite))
    {
        *ppvObject = static_cast<IActiveScriptSite*>(this);
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE CScriptHost::GetLCID(LCID*)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CScriptHost::GetItemInfo(LPCOLESTR pstrName, DWORD dwReturnMask, IUnknown** ppiunkItem,
                                                   ITypeInfo** ppti)
{
    if (ppti != nullptr)
    {
        *ppti = nullptr;
    }
    const auto it = m_objects.find(pstrName);
    if (it == m_objects.end())
    {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    // The engine may ask for type information alone; then no object is handed out and no reference
    // is taken.
    if ((dwReturnMask & SCRIPTINFO_IUNKNOWN) != 0)
    {
        if (ppiunkItem == nullptr)
        {
            return E_POINTER;
        }
        *ppiunkItem = it->second;
        // This reference belongs to the engine, which gives it back when it is done with the
        // object.
        it->second->AddRef();
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CScriptHost::GetDocVersionString(BSTR*)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CScriptHost::OnScriptTerminate(const VARIANT*, const EXCEPINFO*)
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CScriptHost::OnStateChange(SCRIPTSTATE)
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CScriptHost::OnScriptError(IActiveScriptError* pError)
{
    EXCEPINFO excep{};
    if (pError != nullptr && SUCCEEDED(pError->GetExceptionInfo(&excep)))
    {
        // Kept for LastError; the placeholder tells an error without a description from no error
        // at all.
        m_strLastError = excep.bstrDescription != nullptr ? excep.bstrDescription : L"(no description)";
        SysFreeString(excep.bstrSource);
        SysFreeString(excep.bstrDescription);
        SysFreeString(excep.bstrHelpFile);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CScriptHost::OnEnterScript()
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CScriptHost::OnLeaveScript()
{
    return S_OK;
}
