// The mirrors a file's turn tries, in order (CMirrorSources::TriesFor), against mirror folders on nginx: the
// first given, then the others in list order that serve the same file, each looked at only when its turn comes.
#include "update/mirror_sources.h"

#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// Mirrors "same" and "later" list a.txt with one checksum, "other" lists it with another, "none" lacks it.
class MirrorTriesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Manifest("first", kSum);
        Manifest("same", kSum);
        Manifest("other", kSum + 1);
        Manifest("later", kSum);
        Manifest("none", std::nullopt);
        m_pServer = std::make_unique<NginxServer>(m_www.Path());
    }

    void Manifest(const std::string& strMirror, std::optional<uint32_t> dwSum)
    {
        std::string strText = ManifestLine(1, "b.txt");
        if (dwSum)
        {
            strText += ManifestLine(*dwSum, "a.txt");
        }
        WriteFile(m_www / strMirror / "patch.dat", strText);
    }

    std::string Host(const std::string& strMirror) const { return m_pServer->Host() + "/" + strMirror; }

    // Every mirror Next gives, in order.
    static std::vector<std::string> All(CMirrorTries tries)
    {
        std::vector<std::string> hosts;
        while (const std::optional<std::string> host = tries.Next())
        {
            hosts.push_back(*host);
        }
        return hosts;
    }

    static constexpr uint32_t kSum = 0x1234;
    TempDir m_www;
    std::unique_ptr<NginxServer> m_pServer;
    CMirrorSources m_sources{std::nullopt, 0, CTransferTarget{}};
};

TEST_F(MirrorTriesTest, TheFirstThenTheOthersThatServeTheSameFileInListOrder)
{
    const std::vector<std::string> others = {Host("none"), Host("other"), Host("same"), Host("first"), Host("later")};
    EXPECT_EQ(All(m_sources.TriesFor(
                  Host("first"), [&] { return others; }, "a.txt", kSum, nullptr)),
              (std::vector<std::string>{Host("first"), Host("same"), Host("later")}));
}

TEST_F(MirrorTriesTest, WithoutAFirstTheOthersAloneAndAnUnreachableOneIsPassedOver)
{
    m_sources.MarkUnreachable(Host("same"));
    EXPECT_EQ(All(m_sources.TriesFor(
                  std::nullopt,
                  [&] {
                      return std::vector<std::string>{Host("same"), Host("later")};
                  },
                  "a.txt", kSum, nullptr)),
              (std::vector<std::string>{Host("later")}));
    // The unreachable mirror was not asked for its manifest.
    EXPECT_TRUE(m_pServer->Requested("GET /later/patch.dat"));
    EXPECT_FALSE(m_pServer->Logged("GET /same/patch.dat"));
}

// A file the first mirror serves costs the others nothing: they are listed, and their manifests fetched, only
// once the tries before them are used up. A mirror found unreachable meanwhile is passed over.
TEST_F(MirrorTriesTest, TheOthersAreAskedOnlyWhenTheirTurnComes)
{
    bool bListed = false;
    CMirrorTries tries = m_sources.TriesFor(
        Host("first"),
        [&]
        {
            bListed = true;
            return std::vector<std::string>{Host("same"), Host("later")};
        },
        "a.txt", kSum, nullptr);
    EXPECT_EQ(tries.Next(), Host("first"));
    EXPECT_FALSE(bListed);
    m_sources.MarkUnreachable(Host("same"));
    EXPECT_EQ(tries.Next(), Host("later"));
    EXPECT_TRUE(bListed);
    EXPECT_EQ(tries.Next(), std::nullopt);
    EXPECT_TRUE(m_pServer->Requested("GET /later/patch.dat"));
    EXPECT_FALSE(m_pServer->Logged("GET /first/patch.dat"));
    EXPECT_FALSE(m_pServer->Logged("GET /same/patch.dat"));
}

} // namespace
