#include "browser/browser_external.h"

#include <gtest/gtest.h>
#include <ostream>

namespace
{

struct NameCase
{
    const char* pszName;
    CBrowserExternal::DISPID expected;
};

const NameCase kNameCases[] = {
    {"xxyyzz", CBrowserExternal::kDispidXxyyzz},
    {"xxyyzz2", CBrowserExternal::kDispidUnknown},  // starts with the name
    {"xxyyz", CBrowserExternal::kDispidUnknown},    // a prefix of it
    {"xx", CBrowserExternal::kDispidUnknown},       // the first characters only
    {"xxa", CBrowserExternal::kDispidUnknown},      //
    {"XXYYZZ", CBrowserExternal::kDispidUnknown},   // letter case matters, as in page scripts
    {" xxyyzz", CBrowserExternal::kDispidUnknown},  //
    {"", CBrowserExternal::kDispidUnknown},         //
    {"Wibble", CBrowserExternal::kDispidUnknown},   // the value is no name
    {"toString", CBrowserExternal::kDispidUnknown}, //
};

// The quotes make the empty name and the one with a leading space visible in the output.
void PrintTo(const NameCase& c, std::ostream* pOut)
{
    *pOut << '"' << c.pszName << '"';
}

class BrowserExternalNames : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(BrowserExternalNames, WholeNameGivesTheId)
{
    const CBrowserExternal external;
    EXPECT_EQ(GetParam().expected, external.GetIDsOfNames(GetParam().pszName)) << '"' << GetParam().pszName << '"';
}

INSTANTIATE_TEST_SUITE_P(Table, BrowserExternalNames, ::testing::ValuesIn(kNameCases));

TEST(BrowserExternal, EveryNameOfAListIsAnsweredInOrder)
{
    const CBrowserExternal external;
    // Starts with four stale entries, so the checks below also prove that the list is replaced and
    // resized to the number of names.
    std::vector<CBrowserExternal::DISPID> ids{7, 7, 7, 7};

    EXPECT_TRUE(external.GetIDsOfNames({"xxyyzz"}, ids));
    EXPECT_EQ((std::vector<CBrowserExternal::DISPID>{12345}), ids);

    // One unknown name makes the result false, but the lookup goes on: the known name still gets
    // its id, and the unknown ones get -1 in their own places.
    EXPECT_FALSE(external.GetIDsOfNames({"nope", "xxyyzz", "xxyyzz3"}, ids));
    EXPECT_EQ((std::vector<CBrowserExternal::DISPID>{-1, 12345, -1}), ids);

    // With no names nothing is unknown, so the result is true, and the old ids must be cleared.
    EXPECT_TRUE(external.GetIDsOfNames({}, ids));
    EXPECT_TRUE(ids.empty());
}

struct InvokeCase
{
    CBrowserExternal::DISPID dispid;
    unsigned flags;
    const char* pszExpected; // nullptr: no value
};

const InvokeCase kInvokeCases[] = {
    {12345, CBrowserExternal::kDispatchPropertyGet, "Wibble"},
    {12345, CBrowserExternal::kDispatchPropertyGet | CBrowserExternal::kDispatchMethod, "Wibble"},
    {12345, CBrowserExternal::kDispatchMethod, nullptr},
    {12345, CBrowserExternal::kDispatchPropertyPut, nullptr},
    {12345, CBrowserExternal::kDispatchPropertyPutRef, nullptr},
    {12345, 0, nullptr},
    {CBrowserExternal::kDispidUnknown, CBrowserExternal::kDispatchPropertyGet, nullptr},
    {0, CBrowserExternal::kDispatchPropertyGet, nullptr},
    {12346, CBrowserExternal::kDispatchPropertyGet, nullptr},
};

void PrintTo(const InvokeCase& c, std::ostream* pOut)
{
    *pOut << c.dispid << " flags " << c.flags;
}

class BrowserExternalInvoke : public ::testing::TestWithParam<InvokeCase>
{
};

TEST_P(BrowserExternalInvoke, OnlyThePropertyGetHasAValue)
{
    const CBrowserExternal external;
    const InvokeCase& c = GetParam();
    const std::optional<std::string> value = external.Invoke(c.dispid, c.flags);
    if (c.pszExpected)
    {
        // Has to stop the test here, since the next line reads the optional.
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(c.pszExpected, *value);
    }
    else
    {
        // The streamed *value is evaluated only when the check fails, which is when there is a
        // value to read.
        EXPECT_FALSE(value.has_value()) << *value;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BrowserExternalInvoke, ::testing::ValuesIn(kInvokeCases));

TEST(BrowserExternal, EveryPropertyNameIsKnownAndReadable)
{
    const CBrowserExternal external;
    const std::vector<std::string> names = external.PropertyNames();
    ASSERT_EQ((std::vector<std::string>{"xxyyzz"}), names);
    for (const std::string& strName : names)
    {
        const CBrowserExternal::DISPID dispid = external.GetIDsOfNames(strName);
        EXPECT_NE(CBrowserExternal::kDispidUnknown, dispid);
        EXPECT_TRUE(external.Invoke(dispid, CBrowserExternal::kDispatchPropertyGet).has_value());
    }
}

TEST(BrowserExternal, ReferenceCountingNeverEndsTheObject)
{
    CBrowserExternal external;
    EXPECT_EQ(0u, external.RefCount());
    EXPECT_EQ(1u, external.AddRef());
    EXPECT_EQ(2u, external.AddRef());
    EXPECT_EQ(1u, external.Release());
    EXPECT_EQ(0u, external.Release());
    // The last reference is gone and the object still answers (a delete here would show under ASan).
    EXPECT_EQ(CBrowserExternal::kDispidXxyyzz, external.GetIDsOfNames("xxyyzz"));
    EXPECT_EQ("Wibble", external.Invoke(CBrowserExternal::kDispidXxyyzz, CBrowserExternal::kDispatchPropertyGet));
    // An unmatched Release does not wrap the count around.
    EXPECT_EQ(0u, external.Release());
    EXPECT_EQ(1u, external.AddRef());
}

} // namespace
