#include "browser/browser_external.h"

namespace
{

constexpr const char* kPropertyName = "xxyyzz";
constexpr const char* kPropertyValue = "Wibble";

} // namespace

CBrowserExternal::DISPID CBrowserExternal::GetIDsOfNames(const std::string& strName) const
{
    return strName == kPropertyName ? kDispidXxyyzz : kDispidUnknown;
}

bool CBrowserExternal::GetIDsOfNames(const std::vector<std::string>& names, std::vector<DISPID>& ids) const
{
    ids.clear();
    ids.reserve(names.size());
    bool bAllKnown = true;
    for (const std::string& strName : names)
    {
        ids.push_back(GetIDsOfNames(strName));
        bAllKnown = bAllKnown && ids.back() != kDispidUnknown;
    }
    return bAllKnown;
}

std::optional<std::string> CBrowserExternal::Invoke(DISPID dispid, unsigned flags) const
{
    if (dispid == kDispidXxyyzz && (flags & kDispatchPropertyGet) != 0)
    {
        return std::string(kPropertyValue);
    }
    return std::nullopt;
}

std::vector<std::string> CBrowserExternal::PropertyNames() const
{
    return {kPropertyName};
}

std::uint32_t CBrowserExternal::AddRef()
{
    return ++m_nRefCount;
}

std::uint32_t CBrowserExternal::Release()
{
    std::uint32_t nCount = m_nRefCount.load();
    // A failed exchange reloads nCount, so the zero test is repeated and the count cannot wrap
    // below zero.
    while (nCount > 0 && !m_nRefCount.compare_exchange_weak(nCount, nCount - 1))
    {
    }
    return nCount > 0 ? nCount - 1 : 0;
}
