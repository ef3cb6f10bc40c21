/*
 * Checks the scripting object that pages see as window.external at three depths: by direct
 * IDispatch calls, through the JScript engine in CScriptHost, and through the document-host
 * handler of a real browser site. Two tables fix which names get an id and when Invoke writes a
 * result, and a plain test follows the reference count. That count is read from the
 * CBrowserExternal each dispatch object is built on, so a reference leaked by a script shows up
 * there.
 */
#include "browser/win32/browser_external_dispatch.h"

#include "browser/browser_external.h"
#include "browser/win32/browser_control_site.h"
#include "script_host.h"

#include <dispex.h>
#include <gtest/gtest.h>
#include <oleauto.h>

#include <string>
#include <vector>

namespace
{

struct NamesCase
{
    std::vector<std::wstring> names;
    std::vector<DISPID> ids;
    // One result for the whole call: a single unknown name makes it DISP_E_UNKNOWNNAME, although
    // the ids of the known names are still filled in.
    HRESULT hr;
};

class DispatchNamesTest : public ::testing::TestWithParam<NamesCase>
{
};

TEST_P(DispatchNamesTest, EveryNameIsAnsweredInOrder)
{
    CBrowserExternal external;
    CBrowserExternalDispatch dispatch(external);
    const NamesCase& c = GetParam();
    std::vector<LPOLESTR> names;
    // GetIDsOfNames takes pointers to writable strings, so the const case is copied first. The
    // copies are complete before any pointer is taken, and the vector does not grow afterwards, so
    // the pointers stay valid.
    std::vector<std::wstring> copies = c.names;
    for (std::wstring& strName : copies)
    {
        names.push_back(strName.data());
    }
    // 777 is neither the known id nor DISPID_UNKNOWN, so an entry the call leaves unwritten makes
    // the comparison fail.
    std::vector<DISPID> ids(c.names.size(), 777);
    EXPECT_EQ(c.hr, dispatch.GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()), LOCALE_USER_DEFAULT,
                                           ids.data()));
    EXPECT_EQ(c.ids, ids);
}

// Names match whole and by exact case: the upper-case form, the prefix "xx" and the longer
// "xxyyzz2" all give DISPID_UNKNOWN. The last row passes no names at all, which counts as success.
INSTANTIATE_TEST_SUITE_P(Names, DispatchNamesTest,
                         ::testing::Values(NamesCase{{L"xxyyzz"}, {12345}, S_OK},
                                           NamesCase{{L"XXYYZZ"}, {DISPID_UNKNOWN}, DISP_E_UNKNOWNNAME},
                                           NamesCase{{L"xx"}, {DISPID_UNKNOWN}, DISP_E_UNKNOWNNAME},
                                           NamesCase{{L"xxyyzz2"}, {DISPID_UNKNOWN}, DISP_E_UNKNOWNNAME},
                                           // an unknown name does not stop the names after it from being answered
                                           NamesCase{{L"nope", L"xxyyzz"}, {DISPID_UNKNOWN, 12345}, DISP_E_UNKNOWNNAME},
                                           NamesCase{{L"xxyyzz", L"xxyyzz"}, {12345, 12345}, S_OK},
                                           NamesCase{{}, {}, S_OK}));

struct InvokeCase
{
    DISPID dispid;
    WORD wFlags;
    const wchar_t* pszValue; // null: the result is left as it was
};

class DispatchInvokeTest : public ::testing::TestWithParam<InvokeCase>
{
};

TEST_P(DispatchInvokeTest, OnlyAPropertyGetOfTheOnePropertyGivesItsValue)
{
    CBrowserExternal external;
    CBrowserExternalDispatch dispatch(external);
    const InvokeCase& c = GetParam();
    DISPPARAMS params{};
    VARIANT result;
    VariantInit(&result);
    // A recognisable value is put in first, so a result that Invoke left alone can be told from
    // one it cleared or overwrote.
    result.vt = VT_I4;
    result.lVal = 99;
    // S_OK is expected for every row, even for an unknown id or a call that is no property get;
    // only the result tells the cases apart.
    EXPECT_EQ(S_OK,
              dispatch.Invoke(c.dispid, IID_NULL, LOCALE_USER_DEFAULT, c.wFlags, &params, &result, nullptr, nullptr));
    if (c.pszValue == nullptr)
    {
        EXPECT_EQ(VT_I4, result.vt);
        EXPECT_EQ(99, result.lVal);
    }
    else
    {
        // An assertion that ends the test, because the next line reads bstrVal, which holds a
        // string only for this type.
        ASSERT_EQ(VT_BSTR, result.vt);
        EXPECT_EQ(std::wstring(c.pszValue), std::wstring(result.bstrVal, SysStringLen(result.bstrVal)));
    }
    // The caller owns the returned string and frees it here; for the untouched VT_I4 there is
    // nothing to free.
    VariantClear(&result);
    // No result variant: nothing to write, still S_OK.
    EXPECT_EQ(S_OK,
              dispatch.Invoke(c.dispid, IID_NULL, LOCALE_USER_DEFAULT, c.wFlags, &params, nullptr, nullptr, nullptr));
}

// The get flag counts as a bit: together with DISPATCH_METHOD it still gives the value, while
// DISPATCH_METHOD alone does not. The ids 0 and 12346 show that only the exact id is answered.
INSTANTIATE_TEST_SUITE_P(Invoke, DispatchInvokeTest,
                         ::testing::Values(InvokeCase{12345, DISPATCH_PROPERTYGET, L"Wibble"},
                                           InvokeCase{12345, DISPATCH_PROPERTYGET | DISPATCH_METHOD, L"Wibble"},
                                           InvokeCase{12345, DISPATCH_METHOD, nullptr},
                                           InvokeCase{12345, DISPATCH_PROPERTYPUT, nullptr},
                                           InvokeCase{DISPID_UNKNOWN, DISPATCH_PROPERTYGET, nullptr},
                                           InvokeCase{0, DISPATCH_PROPERTYGET, nullptr},
                                           InvokeCase{12346, DISPATCH_PROPERTYGET, nullptr}));

TEST(BrowserExternalDispatch, AnswersIDispatchAndIUnknownOnlyAndIsNeverDeletedByItsCount)
{
    CBrowserExternal external;
    // Made on the heap and deleted by hand at the end, since its own count reaching 0 must not
    // free it.
    auto* pDispatch = new CBrowserExternalDispatch(external);
    void* pv = reinterpret_cast<void*>(1);
    ASSERT_EQ(S_OK, pDispatch->QueryInterface(IID_IDispatch, &pv));
    EXPECT_EQ(static_cast<IDispatch*>(pDispatch), pv);
    EXPECT_EQ(1u, external.RefCount());
    ASSERT_EQ(S_OK, pDispatch->QueryInterface(IID_IUnknown, &pv));
    EXPECT_EQ(2u, external.RefCount());
    // pv still holds the pointer from the query before, so the null below shows that a refused
    // query clears it.
    EXPECT_EQ(E_NOINTERFACE, pDispatch->QueryInterface(__uuidof(IDispatchEx), &pv));
    EXPECT_EQ(nullptr, pv);
    EXPECT_EQ(E_NOINTERFACE, pDispatch->QueryInterface(IID_IOleObject, &pv));
    UINT nCount = 5;
    EXPECT_EQ(E_NOTIMPL, pDispatch->GetTypeInfoCount(&nCount));
    // The two refused queries took no reference: from 2 the count goes to 1 and 0, stays at 0 on
    // one Release too many instead of wrapping round, and rises to 1 again with the next AddRef.
    EXPECT_EQ(1u, pDispatch->Release());
    EXPECT_EQ(0u, pDispatch->Release());
    // The last reference gone, the object is still there: it answers as before.
    EXPECT_EQ(0u, pDispatch->Release());
    EXPECT_EQ(1u, pDispatch->AddRef());
    EXPECT_EQ(0u, pDispatch->Release());
    delete pDispatch;
}

// What page scripts see, through the system's own JScript engine.
struct ScriptCase
{
    const wchar_t* pszExpression;
    // The expression's value after String() in the script, so a length is compared as "6" and a
    // missing property as "undefined".
    const wchar_t* pszValue;
};

class ExternalFromScriptTest : public ::testing::TestWithParam<ScriptCase>
{
};

TEST_P(ExternalFromScriptTest, AScriptReadsTheProperty)
{
    CBrowserExternal external;
    CBrowserExternalDispatch dispatch(external);
    // Declared after the dispatch object and so destroyed before it: the host keeps a pointer to
    // the object without owning it.
    CScriptHost host;
    ASSERT_TRUE(host.IsReady()) << "the JScript engine could not be started";
    ASSERT_TRUE(host.AddObject(L"external", &dispatch));
    const ScriptCase& c = GetParam();
    const auto value = host.Evaluate(c.pszExpression);
    ASSERT_TRUE(value.has_value()) << "the script failed";
    EXPECT_EQ(std::wstring(c.pszValue), *value);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ExternalFromScriptTest,
    ::testing::Values(ScriptCase{L"external.xxyyzz", L"Wibble"}, ScriptCase{L"typeof external.xxyyzz", L"string"},
                      ScriptCase{L"external.xxyyzz.length", L"6"}, ScriptCase{L"external['xxyyzz'] + '!'", L"Wibble!"},
                      // names the object does not know are no properties of it
                      ScriptCase{L"external.XXYYZZ", L"undefined"}, ScriptCase{L"external.xxyy", L"undefined"},
                      ScriptCase{L"typeof external.Wibble", L"undefined"}));

// window.external as the browser asks the site for it: the site's document-host handler hands out the container's
// scripting object, and a script reads the property through it.
class CWindowObject final : public IDispatch
{
public:
    // Only a reference to the handler is kept, so the site it belongs to must outlive this object.
    explicit CWindowObject(IDocHostUIHandler& handler) : m_handler(handler) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch))
        {
            *ppvObject = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    // The object lives on the test's stack, so the counts are constants and no Release can destroy
    // it. That is also why QueryInterface hands out the pointer without counting.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override
    {
        HRESULT hr = S_OK;
        for (UINT i = 0; i < cNames; ++i)
        {
            rgDispId[i] = std::wstring(rgszNames[i]) == L"external" ? 1 : DISPID_UNKNOWN;
            // A failure sticks while the loop goes on: {"x", "external"} gives the ids
            // {DISPID_UNKNOWN, 1} and DISP_E_UNKNOWNNAME.
            hr = rgDispId[i] == 1 ? hr : DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID, LCID, WORD wFlags, DISPPARAMS*, VARIANT* pResult,
                                     EXCEPINFO*, UINT*) override
    {
        // The flag is tested as a bit, because an engine may ask for a property get and a method
        // call at once.
        if (dispid != 1 || (wFlags & DISPATCH_PROPERTYGET) == 0 || pResult == nullptr)
        {
            return DISP_E_MEMBERNOTFOUND;
        }
        IDispatch* pExternal = nullptr;
        const HRESULT hr = m_handler.GetExternal(&pExternal);
        if (FAILED(hr))
        {
            return hr;
        }
        VariantInit(pResult);
        pResult->vt = VT_DISPATCH;
        pResult->pdispVal = pExternal; // the reference GetExternal gave goes to the script
        return S_OK;
    }

private:
    IDocHostUIHandler& m_handler;
};

TEST(BrowserExternalDispatch, APageScriptReachesItAsWindowExternalThroughTheSite)
{
    CBrowserExternal external;
    CBrowserExternalDispatch dispatch(external);
    COleControlContainer container;
    // The site is given its scripting object through the container, so this must be set before a
    // script asks for it.
    container.m_pExternal = &dispatch;
    auto* pSite = new CBrowserControlSite(&container);
    {
        // The inner scope ends the host and the window object before the count is checked: closing
        // the engine is what makes it give back its references.
        CWindowObject window(*pSite->DocHostUIHandler());
        CScriptHost host;
        ASSERT_TRUE(host.IsReady());
        ASSERT_TRUE(host.AddObject(L"window", &window));
        // A failed script gives "(failed)", so the test reports a mismatch instead of reading an
        // empty optional.
        EXPECT_EQ(L"Wibble", host.Evaluate(L"window.external.xxyyzz").value_or(L"(failed)"));
    }
    // Every reference the script took has been given back.
    EXPECT_EQ(0u, external.RefCount());
    pSite->Release();
}

} // namespace
