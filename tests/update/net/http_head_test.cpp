/*
 * Feeds literal input to the response head reader, the HTTP date and Retry-After parsers and the
 * choice of a proxy from environment variables, and compares what comes back; no connection is
 * opened. Heads and proxy settings are tables, each run through one parameterised test body, while
 * the other tests loop over literals and use SCOPED_TRACE to name the input that failed. The cases
 * share no state: a case carries its complete head or its complete set of variables. The proxy
 * lookup is handed a callback over the case's own map, so a case does not depend on the variables
 * of the machine.
 */
#include "update/net/http_head.h"

#include "update/net/proxy_environment.h"

#include <gtest/gtest.h>
#include <map>

namespace
{

struct HeadCase
{
    // Becomes the last part of the test's name through the lambda at the end of the table, so it
    // must be unique there and made of letters, digits or underscores, or gtest rejects the suite.
    const char* pszName;
    const char* pszHead;
    // 0 stands for a head whose first line is no status line, as in the NoStatus case.
    long nStatus;
    // Absent for a missing, unreadable, contradictory or chunked length alike; the test of
    // UnreadableBody further down tells some of these reasons apart.
    std::optional<uint64_t> nContentLength;
    // True where another head is still to come: after a 100, or after a 302 that has a Location to
    // follow. A 302 without one is the final answer.
    bool bInterim;
};

class ResponseHeadTest : public ::testing::TestWithParam<HeadCase>
{
};

TEST_P(ResponseHeadTest, ReadsStatusAndLength)
{
    const HeadCase& c = GetParam();
    const CHttpHeadReader reader = ReadResponseHead(c.pszHead);
    EXPECT_EQ(reader.Head().nStatus, c.nStatus);
    EXPECT_EQ(reader.Head().nContentLength, c.nContentLength);
    EXPECT_EQ(reader.IsInterim(), c.bInterim);
}

// The two conflicting orders, 12 then 13 and 13 then 12, rule out a reader that keeps the first,
// the last, the smaller or the larger length. The same length twice is no conflict.
// 18446744073709551616 is 2 to the power 64, one more than uint64_t holds, and must give no length
// rather than wrap to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResponseHeadTest,
    ::testing::Values(
        HeadCase{"Plain", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", 200, 12, false},
        HeadCase{"WithoutTheEmptyLine", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n", 200, 12, false},
        HeadCase{"Http2", "HTTP/2 206\r\ncontent-length: 5\r\n\r\n", 206, 5, false},
        HeadCase{"ConflictingLengths", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nContent-Length: 13\r\n\r\n", 200,
                 std::nullopt, false},
        HeadCase{"ConflictingLengthsTheOtherWay", "HTTP/1.1 200 OK\r\nContent-Length: 13\r\nContent-Length: 12\r\n\r\n",
                 200, std::nullopt, false},
        HeadCase{"RepeatedLength", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nContent-Length:12\r\n\r\n", 200, 12,
                 false},
        HeadCase{"UnreadableLength", "HTTP/1.1 200 OK\r\nContent-Length: 12a\r\n\r\n", 200, std::nullopt, false},
        HeadCase{"LengthTooLargeToHold", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n", 200,
                 std::nullopt, false},
        HeadCase{"Chunked", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nTransfer-Encoding: chunked\r\n\r\n", 200,
                 std::nullopt, false},
        HeadCase{"IdentityFraming", "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nContent-Length: 12\r\n\r\n", 200,
                 12, false},
        HeadCase{"StatusLookAlikeIsAField",
                 "HTTP/1.1 200 OK\r\nHTTP/1.1 206 Partial: Content\r\nContent-Length: 12\r\n\r\n", 200, 12, false},
        HeadCase{"FollowedRedirect", "HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 3\r\n\r\n", 302, 3, true},
        HeadCase{"RedirectWithoutLocation", "HTTP/1.1 302 Found\r\nContent-Length: 3\r\n\r\n", 302, 3, false},
        HeadCase{"NotModifiedIsNoRedirect", "HTTP/1.1 304 Not Modified\r\nLocation: /b\r\n\r\n", 304, std::nullopt,
                 false},
        HeadCase{"Continue", "HTTP/1.1 100 Continue\r\n\r\n", 100, std::nullopt, true},
        HeadCase{"NoStatus", "garbage\r\n\r\n", 0, std::nullopt, false}),
    [](const ::testing::TestParamInfo<HeadCase>& info) { return std::string(info.param.pszName); });

// Why a 2xx body cannot be the resource's bytes, as the head tells it.
TEST(ResponseHeadFieldsTest, TellsABodyWithoutLengthOrInAnEncoding)
{
    // The rows also fix which fault wins when several apply: the last one is encoded, chunked and
    // without a length, and is reported as Encoded; a chunked body is Chunked even beside a
    // Content-Length.
    const std::pair<const char*, ETransferFault> cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", ETransferFault::None},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\nContent-Encoding: identity\r\n\r\n", ETransferFault::None},
        {"HTTP/1.1 200 OK\r\n\r\n", ETransferFault::NoLength},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\nContent-Length: 13\r\n\r\n", ETransferFault::NoLength},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", ETransferFault::Chunked},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\nTransfer-Encoding: chunked\r\n\r\n", ETransferFault::Chunked},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\nContent-Encoding: gzip\r\n\r\n", ETransferFault::Encoded},
        {"HTTP/1.1 200 OK\r\nContent-Encoding: br\r\nTransfer-Encoding: chunked\r\n\r\n", ETransferFault::Encoded},
    };
    for (const auto& [pszHead, eFault] : cases)
    {
        SCOPED_TRACE(pszHead);
        EXPECT_EQ(UnreadableBody(ReadResponseHead(pszHead).Head()), eFault);
    }
    // A repeated field is joined in order of arrival with a comma and a space, as HTTP lists are,
    // so no encoding is lost.
    const CHttpResponseHead twice =
        ReadResponseHead("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Encoding: br\r\n\r\n").Head();
    EXPECT_EQ(twice.strContentEncoding, "gzip, br");
}

TEST(ResponseHeadFieldsTest, ReadsValidatorsRangeAndLocation)
{
    // Location has two spaces before its value and one after it. Those are trimmed, while the
    // space inside "a b" stays.
    const CHttpHeadReader reader =
        ReadResponseHead("HTTP/1.1 301 Moved\r\nLocation:  http://m.example/a b \r\nETag: \"e1\"\r\n"
                         "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\nContent-Range: bytes 10-19/20\r\n\r\n");
    EXPECT_EQ(reader.Location(), "http://m.example/a b");
    const CHttpResponseHead head = reader.Head();
    EXPECT_EQ(head.strETag, "\"e1\"");
    EXPECT_EQ(head.strLastModified, "Mon, 01 Jan 2024 00:00:00 GMT");
    // Fatal, because the lines below dereference the optional.
    ASSERT_TRUE(head.contentRange.has_value());
    EXPECT_EQ(head.contentRange->nFirst, 10u);
    EXPECT_EQ(head.contentRange->nLast, 19u);
    EXPECT_EQ(head.contentRange->nTotal, 20u);
    // Positions count from 0, so 19 is the last one of 20 bytes and "10-20/20" runs past the end.
    // The others have an end before their start, no range at all, a unit other than bytes, or no
    // total.
    for (const char* pszRange : {"bytes 10-9/20", "bytes 10-20/20", "bytes */20", "items 1-2/3", "bytes 1-2"})
    {
        SCOPED_TRACE(pszRange);
        const std::string strHead = std::string("HTTP/1.1 206 X\r\nContent-Range: ") + pszRange + "\r\n\r\n";
        EXPECT_FALSE(ReadResponseHead(strHead).Head().contentRange.has_value());
    }
}

TEST(HttpDateTest, ReadsEachOfTheThreeForms)
{
    // 1994-11-06 08:49:37 UTC
    constexpr int64_t kInstant = 784111777;
    // HTTP's three date forms: the current one, the older one with a two-digit year, where 94
    // means 1994, and that of asctime, whose day is padded with a space and which names no zone.
    for (const char* pszDate :
         {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"})
    {
        SCOPED_TRACE(pszDate);
        EXPECT_EQ(ParseHttpDate(pszDate), kInstant);
    }
    EXPECT_EQ(ParseHttpDate("Thu, 01 Jan 1970 00:00:00 GMT"), 0);
    // The last second of a leap day: 1835481600 is midnight on 1 March 2028, so a parser without
    // the leap day would be off by 86400.
    EXPECT_EQ(ParseHttpDate("Tue, 29 Feb 2028 23:59:59 GMT"), 1835481599);
    // Apart from the first two, each string spoils one part of a date: the zone, the month, the
    // day, the hour, the missing seconds or the year.
    for (const char* pszDate :
         {"", "soon", "Sun, 06 Nov 1994 08:49:37 PST", "Sun, 06 Nop 1994 08:49:37 GMT", "Sun, 32 Nov 1994 08:49:37 GMT",
          "Sun, 06 Nov 1994 24:49:37 GMT", "Sun, 06 Nov 1994 08:49 GMT", "Sun Nov  6 08:49:37 94x"})
    {
        SCOPED_TRACE(pszDate);
        EXPECT_FALSE(ParseHttpDate(pszDate).has_value());
    }
}

TEST(HttpDateTest, RetryAfterCountsFromNow)
{
    constexpr std::time_t kNow = 784111777; // Sun, 06 Nov 1994 08:49:37 GMT
    // A plain number is a delay already and does not depend on the current time; a date is turned
    // into one by subtraction, 08:50:37 less 08:49:37 giving 60.
    EXPECT_EQ(ParseRetryAfter("120", kNow), 120u);
    EXPECT_EQ(ParseRetryAfter("Sun, 06 Nov 1994 08:50:37 GMT", kNow), 60u);
    // A moment already past means no wait at all: 0, not -60 wrapped into a huge unsigned number.
    EXPECT_EQ(ParseRetryAfter("Sun, 06 Nov 1994 08:48:37 GMT", kNow), 0u);
    EXPECT_FALSE(ParseRetryAfter("-5", kNow).has_value());
    EXPECT_FALSE(ParseRetryAfter("in a minute", kNow).has_value());
}

struct ProxyCase
{
    const char* pszName;
    std::map<std::string, std::string> environment;
    const char* pszScheme;
    const char* pszHost;
    std::optional<std::string> proxy; // absent: the environment names none; "": direct
};

class ProxyEnvironmentTest : public ::testing::TestWithParam<ProxyCase>
{
};

TEST_P(ProxyEnvironmentTest, NamesTheProxyLibcurlWouldUse)
{
    const ProxyCase& c = GetParam();
    // A name missing from the map is reported as unset. Lookups are exact in case, which is what
    // lets the table tell http_proxy from HTTP_PROXY.
    const auto env =
        ProxyFromEnvironment(c.pszScheme, c.pszHost,
                             [&](const char* pszName) -> std::optional<std::string>
                             {
                                 const auto it = c.environment.find(pszName);
                                 return it != c.environment.end() ? std::optional(it->second) : std::nullopt;
                             });
    // Fatal, so that below this line both optionals are filled or both are empty and c.proxy can
    // be dereferenced.
    ASSERT_EQ(env.has_value(), c.proxy.has_value());
    if (env)
    {
        EXPECT_EQ(env->bDirect, c.proxy->empty());
        EXPECT_EQ(env->strProxy, *c.proxy);
    }
}

// The expected value is host and port alone: scheme, credentials and a trailing slash are dropped.
// The plain http variable counts in lower case only, as with libcurl. An entry of no_proxy matches
// whole labels from the right without regard to case: "example" covers mirror.M.example but not
// badexample, and ".m.example" covers m.example itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyEnvironmentTest,
    ::testing::Values(
        ProxyCase{"None", {}, "http", "m.example", std::nullopt},
        ProxyCase{"Http", {{"http_proxy", "http://p.example:3128"}}, "http", "m.example", "p.example:3128"},
        ProxyCase{"HttpWithoutScheme", {{"http_proxy", "p.example:3128"}}, "http", "m.example", "p.example:3128"},
        ProxyCase{
            "HttpUpperCaseIsNotRead", {{"HTTP_PROXY", "http://p.example:3128"}}, "http", "m.example", std::nullopt},
        ProxyCase{
            "HttpProxyIsNotForHttps", {{"http_proxy", "http://p.example:3128"}}, "https", "m.example", std::nullopt},
        ProxyCase{
            "HttpsUpperCase", {{"HTTPS_PROXY", "http://p.example:8080/"}}, "https", "m.example", "p.example:8080"},
        ProxyCase{"AllProxy", {{"ALL_PROXY", "http://p.example:1"}}, "http", "m.example", "p.example:1"},
        ProxyCase{"CredentialsAreNotSent",
                  {{"http_proxy", "http://u:pw@p.example:3128"}},
                  "http",
                  "m.example",
                  "p.example:3128"},
        ProxyCase{
            "AnotherSchemeIsNone", {{"http_proxy", "socks5://p.example:1080"}}, "http", "m.example", std::nullopt},
        ProxyCase{"NoProxyNamesTheHost",
                  {{"http_proxy", "http://p.example:3128"}, {"no_proxy", "other.example, .m.example"}},
                  "http",
                  "m.example",
                  ""},
        ProxyCase{"NoProxyNamesAHostAbove",
                  {{"http_proxy", "http://p.example:3128"}, {"NO_PROXY", "example"}},
                  "http",
                  "mirror.M.example",
                  ""},
        ProxyCase{"NoProxyIsNoSuffixMatch",
                  {{"http_proxy", "http://p.example:3128"}, {"no_proxy", "example"}},
                  "http",
                  "badexample",
                  "p.example:3128"},
        ProxyCase{"NoProxyEverything",
                  {{"http_proxy", "http://p.example:3128"}, {"no_proxy", "*"}},
                  "http",
                  "m.example",
                  ""}),
    [](const ::testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.pszName); });

} // namespace
