/*
 * Checks how the text of a mirror list becomes hosts and descriptions, and how that text is
 * fetched over HTTP. The parsing cases form a table run through one parameterized test, with no
 * server involved. The loading tests write the text below a temporary folder, serve that folder
 * with nginx and compare the result. They need the list to lie at the path that the URL test pins
 * down.
 */
#include "app/mirror_list.h"

#include "support/nginx_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace
{

using namespace std::string_literals;

// hosts and descriptions run in parallel: a host without a description still has an empty entry,
// while a blank line adds to neither.
struct ParseCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* pszName;
    std::string strText;
    std::vector<std::string> hosts;
    std::vector<std::string> descriptions;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.pszName;
}

class ParseMirrorListTest : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(ParseMirrorListTest, GivesHostsAndDescriptions)
{
    const ParseCase& c = GetParam();
    const MirrorFile file = ParseMirrorList(c.strText);
    EXPECT_EQ(file.hosts, c.hosts);
    EXPECT_EQ(file.descriptions, c.descriptions);
}

// Either field keeps at most 63 characters: the strings of 63 must survive whole, and the longer
// ones must come back cut to them.
const std::string k63(63, 'h');
const std::string k70(70, 'h');
const std::string kD63(63, 'd');
const std::string kD100(100, 'd');

// The description starts at the length of the host as written plus one, counted from the start of
// the line. For "alpha" that is index 6, so one leading space gives " First" and three give "ha
// First". The NUL case needs the s suffix, or its text would end at the first NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseMirrorListTest,
    ::testing::Values(
        ParseCase{"TwoLinesWithCrLf",
                  "alpha First mirror\r\nbeta Second mirror\r\n",
                  {"alpha", "beta"},
                  {"First mirror", "Second mirror"}},
        ParseCase{
            "BlankAndCarriageReturnOnlyLines", "\n\nalpha A\n\n\r\n\n  \t \nbeta B\n\n", {"alpha", "beta"}, {"A", "B"}},
        ParseCase{"OneLeadingSpaceStartsDescriptionAtSeparator", " alpha First\n", {"alpha"}, {" First"}},
        ParseCase{"MoreLeadingWhitespaceStartsDescriptionInsideHost", "   alpha First\n", {"alpha"}, {"ha First"}},
        ParseCase{"TwoSpacesLeaveOneInDescription", "alpha  First\n", {"alpha"}, {" First"}},
        ParseCase{"TabSeparator", "alpha\tFirst\n", {"alpha"}, {"First"}},
        ParseCase{"OtherWhitespaceEndsHost", "alpha\vFirst\nbeta\fSecond\n", {"alpha", "beta"}, {"First", "Second"}},
        ParseCase{"HostOnly", "alpha\nbeta\r\ngamma \r\n", {"alpha", "beta", "gamma"}, {"", "", ""}},
        ParseCase{"NoFinalLineFeed", "alpha A\nbeta B", {"alpha", "beta"}, {"A", "B"}},
        ParseCase{"OnlyOneTrailingCarriageReturnRemoved", "alpha First\r\r\n", {"alpha"}, {"First\r"}},
        ParseCase{"TrailingSpacesKept", "alpha First  \n", {"alpha"}, {"First  "}},
        ParseCase{"PortAndFolderCarried", "127.0.0.1:8080/m1 Local mirror\n", {"127.0.0.1:8080/m1"}, {"Local mirror"}},
        ParseCase{"EmptyText", "", {}, {}}, ParseCase{"OnlyWhitespace", "\n \r\n\t\n\r", {}, {}},
        ParseCase{"HostAndDescriptionAtTheLimit", k63 + " " + kD63 + "\r\n", {k63}, {kD63}},
        // Longer fields are cut; the description still starts after the host as written.
        ParseCase{"LongHostCut", k70 + " Far mirror\n", {k63}, {"Far mirror"}},
        ParseCase{"LongDescriptionCut", "alpha " + kD100 + "\r\n", {"alpha"}, {kD63}},
        ParseCase{"DescriptionOf63AndCarriageReturn", "alpha " + kD63 + "\r", {"alpha"}, {kD63}},
        // A NUL ends its line: the rest of that line is dropped, the next line is read as usual.
        ParseCase{"NulEndsTheLinesText",
                  "alpha\0beta First\nga\0mma\ndelta D\0x\r\n\0hidden line\nomega O"s,
                  {"alpha", "ga", "delta", "omega"},
                  {"", "", "D", "O"}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.pszName); });

TEST(MirrorListUrlTest, PointsAtTheUpdateServersFile)
{
    EXPECT_EQ(MirrorListUrl("updates.example"), "http://updates.example/varnholt/updates/mirror.dat");
    EXPECT_EQ(MirrorListUrl("127.0.0.1:8080"), "http://127.0.0.1:8080/varnholt/updates/mirror.dat");
}

class LoadMirrorListTest : public ::testing::Test
{
protected:
    TempDir m_root;
};

TEST_F(LoadMirrorListTest, FetchesAndParsesFromTheServer)
{
    WriteFile(m_root / "varnholt/updates/mirror.dat", "127.0.0.1:1/m1 First mirror\r\nbeta Second mirror\r\n");
    NginxServer server(m_root.Path());
    const MirrorListResult result = LoadMirrorList(server.Host());
    EXPECT_TRUE(result.bFetched);
    EXPECT_EQ(result.file.hosts, (MirrorList{"127.0.0.1:1/m1", "beta"}));
    EXPECT_EQ(result.file.descriptions, (std::vector<std::string>{"First mirror", "Second mirror"}));
}

TEST_F(LoadMirrorListTest, TextWithoutMirrorsStillCountsAsFetched)
{
    // These four bytes hold no mirror, yet the body is not empty, and that is enough for bFetched.
    WriteFile(m_root / "varnholt/updates/mirror.dat", "\r\n\r\n");
    NginxServer server(m_root.Path());
    const MirrorListResult result = LoadMirrorList(server.Host());
    EXPECT_TRUE(result.bFetched);
    EXPECT_TRUE(result.file.hosts.empty());
}

TEST_F(LoadMirrorListTest, EmptyMissingOrUnreachableGivesNothing)
{
    // Creates the served folder without the list, so the first request is answered with 404.
    WriteFile(m_root / "varnholt/updates/placeholder", "x");
    {
        NginxServer server(m_root.Path());
        const MirrorListResult missing = LoadMirrorList(server.Host()); // 404
        EXPECT_FALSE(missing.bFetched);
        EXPECT_TRUE(missing.file.hosts.empty());

        // Added while the server runs, since nginx looks the file up at each request. An empty
        // body counts as not fetched.
        WriteFile(m_root / "varnholt/updates/mirror.dat", "");
        const MirrorListResult empty = LoadMirrorList(server.Host());
        EXPECT_FALSE(empty.bFetched);
        EXPECT_TRUE(empty.file.hosts.empty());
    }
    // Nothing is expected to listen on a port just found free, so the connection itself fails.
    const MirrorListResult unreachable = LoadMirrorList("127.0.0.1:" + std::to_string(FindFreePort()));
    EXPECT_FALSE(unreachable.bFetched);
    EXPECT_TRUE(unreachable.file.hosts.empty());
    EXPECT_TRUE(unreachable.file.descriptions.empty());
}

} // namespace
