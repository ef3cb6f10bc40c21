#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The news page's scripting object: what page scripts reach as window.external. It answers by name and
// dispatch id the way an automation object does, with one read-only property, "xxyyzz", whose value is
// "Wibble". The application owns it for the whole run; reference counting never deletes it.
// Used on the user-interface thread.
class CBrowserExternal
{
public:
    using DISPID = std::int32_t;

    static constexpr DISPID kDispidUnknown = -1;
    static constexpr DISPID kDispidXxyyzz = 12345;

    // Invoke flags (any combination)
    static constexpr unsigned kDispatchMethod = 0x1;
    static constexpr unsigned kDispatchPropertyGet = 0x2;
    static constexpr unsigned kDispatchPropertyPut = 0x4;
    static constexpr unsigned kDispatchPropertyPutRef = 0x8;

    CBrowserExternal() = default;
    CBrowserExternal(const CBrowserExternal&) = delete;
    CBrowserExternal& operator=(const CBrowserExternal&) = delete;

    // The dispatch id of one name: kDispidXxyyzz for exactly "xxyyzz" (case and length matter),
    // kDispidUnknown for any other name.
    DISPID GetIDsOfNames(const std::string& strName) const;
    // Every name answered in order into ids; true when all of them are known (also for an empty list).
    bool GetIDsOfNames(const std::vector<std::string>& names, std::vector<DISPID>& ids) const;

    // The value of a property get: "Wibble" when dispid is kDispidXxyyzz and flags include
    // kDispatchPropertyGet; nothing for any other call.
    std::optional<std::string> Invoke(DISPID dispid, unsigned flags) const;

    // The names of the object's properties, for offering them to scripts.
    std::vector<std::string> PropertyNames() const;

    // Count of references handed out; each returns the new count. Release never deletes the object and a
    // Release without a matching AddRef leaves the count at 0.
    std::uint32_t AddRef();
    std::uint32_t Release();
    std::uint32_t RefCount() const { return m_nRefCount.load(); }

private:
    std::atomic<std::uint32_t> m_nRefCount{0};
};
