// The program as a player runs it on a bad day: a mirror too slow to use, an install folder it may not write.
#include "update/files/program_files.h"
#include "update/run/worker.h"

#include "support/nginx_server.h"
#include "support/program.h"
#include "support/published_client.h"
#include "support/scoped_mount.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace fs = std::filesystem;

namespace
{

class ConsoleTroubleTest : public ::testing::Test
{
protected:
    void Publish(const ClientFileMap& client, const std::vector<std::string>& mirrors)
    {
        m_client = client;
        ASSERT_TRUE(PublishClient(m_www / mirrors.front(), client));
        for (std::size_t i = 1; i < mirrors.size(); ++i)
        {
            fs::copy(m_www / mirrors.front(), m_www / mirrors[i], fs::copy_options::recursive);
        }
        m_pServer = std::make_unique<NginxServer>(m_www);
        std::string strList;
        for (const std::string& strMirror : mirrors)
        {
            strList += m_pServer->Host() + "/" + strMirror + " " + strMirror + "\n";
        }
        WriteFile(m_www / "varnholt/updates/mirror.dat", strList);
    }

    TempDir m_root;
    fs::path m_www = m_root / "www";
    fs::path m_install = m_root / "install";
    ClientFileMap m_client;
    std::unique_ptr<NginxServer> m_pServer;
};

// The selected mirror serves its list at once but its archives at 2 bytes a second; the next mirror of the list
// is good. With the default deadlines and connections the run ends with the closing line within about a minute,
// every file from the good mirror, and the slow one is not asked for more archives once it has failed.
TEST_F(ConsoleTroubleTest, ASlowMirrorGivesWayToTheNext)
{
    ClientFileMap client;
    for (int i = 0; i < 24; ++i)
    {
        client["f" + std::to_string(100 + i) + ".bin"] = RandomBytes(3000, static_cast<unsigned>(i));
    }
    Publish(client, {"crawl", "good"});
    fs::create_directories(m_install);
    CProgram program(m_install, {"-console", "-server:" + m_pServer->Host()});
    // The bound is the test's, not a speed target: without deadlines the run takes hours.
    const bool bEnded = WaitUntil([&] { return !program.IsRunning(); }, 90000);
    const ProgramResult result = program.Wait();
    ASSERT_TRUE(bEnded) << "the run did not end within 90 s";
    EXPECT_EQ(result.nStatus, 0) << result.strOut << result.strErr;
    EXPECT_EQ(Lines(result.strOut).back(), kClosingLine);
    ClientFileMap installed = ClientFiles(m_install);
    installed.erase(kFolderLockName);
    EXPECT_EQ(installed, m_client);
    // At most the archives that were fetched at once when the first transfer missed its deadline.
    const std::string strLog = m_pServer->AccessLog();
    const std::vector<std::string> lines = Lines(strLog);
    const auto nSlow =
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& strLine)
                      { return strLine.starts_with("GET /crawl/") && strLine.find(".pack ") != std::string::npos; });
    EXPECT_LE(nSlow, 8) << strLog;
}

struct ReadOnlyCase
{
    const char* pszName;
    bool bLockFileThere; // an earlier run left the lock file before the folder became read-only
    const char* pszLastLine;
};

class ReadOnlyFolderTest : public ConsoleTroubleTest, public ::testing::WithParamInterface<ReadOnlyCase>
{
};

// An install folder on a read-only file system: the player reads that it is read-only, whether the lock file is
// there or not; nothing is called a download failure.
TEST_P(ReadOnlyFolderTest, SaysTheFolderIsReadOnly)
{
    const ReadOnlyCase& c = GetParam();
    Publish({{"big.bin", RandomBytes(2u << 20, 5)}, {"small.txt", "small\n"}}, {"m1"});
    ScopedTmpfs disk(m_install, 16u << 20);
    if (!disk.IsMounted())
    {
        GTEST_SKIP() << disk.Error();
    }
    WriteFile(m_install / "small.txt", "old\n");
    if (c.bLockFileThere)
    {
        WriteFile(m_install / kFolderLockName, "");
    }
    ASSERT_TRUE(disk.SetReadOnly(true)) << disk.Error();
    const ProgramResult result = RunProgram(m_install, {"-console", "-mirror:" + m_pServer->Host() + "/m1"});
    EXPECT_EQ(result.nStatus, 1) << result.strOut << result.strErr;
    if (c.pszLastLine != nullptr)
    {
        ASSERT_FALSE(Lines(result.strOut).empty());
        EXPECT_EQ(Lines(result.strOut).back(), c.pszLastLine);
    }
    EXPECT_NE(result.strErr.find("read-only"), std::string::npos) << result.strErr;
    EXPECT_EQ(result.strOut.find("Error downloading"), std::string::npos) << result.strOut;
    EXPECT_EQ(ReadFile(m_install / "small.txt"), "old\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadOnlyFolderTest,
                         ::testing::Values(ReadOnlyCase{"WithoutLockFile", false, nullptr},
                                           ReadOnlyCase{"WithLockFile", true, "Error installing: big.bin"}),
                         [](const auto& info) { return std::string(info.param.pszName); });

} // namespace
