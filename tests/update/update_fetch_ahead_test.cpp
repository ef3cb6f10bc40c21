// The update run with archives fetched ahead on several connections: what the player sees is the same as with
// one, and a stop or an error while several transfers are in flight leaves only whole files and archives that
// the next start continues.
#include "update/files/atomic_file.h"
#include "update/files/program_files.h"
#include "update/update_worker.h"

#include "support/nginx_server.h"
#include "support/published_client.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

std::string WinPath(std::string strPath)
{
    std::replace(strPath.begin(), strPath.end(), '/', '\\');
    return strPath;
}

// A client published into www/<folder> by the pack run; nginx sends the files of www/slow at 2 MB/s.
class UpdateFetchAheadTest : public ::testing::Test
{
protected:
    void Publish(const std::map<std::string, std::string>& client, const std::string& strFolder)
    {
        m_client = client;
        const fs::path mirror = m_www / strFolder;
        ASSERT_TRUE(PublishClient(mirror, client));
        fs::create_directories(m_install);
        if (!m_pServer)
        {
            m_pServer = std::make_unique<NginxServer>(m_www);
        }
        m_strHost = m_pServer->Host() + "/" + strFolder;
        m_mirror = mirror;
    }

    bool Run(CUpdateWorker& worker, CRecordingView& view)
    {
        ScopedCurrentDir cd(m_install);
        worker.SetMainWindow(&view);
        return worker.Run();
    }

    bool RunOnce(std::size_t nConnections, std::vector<std::string>* pCalls = nullptr)
    {
        CRecordingView view({m_strHost}, 0);
        CUpdateWorker worker;
        worker.SetConnections(nConnections);
        const bool bResult = Run(worker, view);
        if (pCalls != nullptr)
        {
            *pCalls = view.Calls();
        }
        return bResult;
    }

    // After a run that ended early: every client file is absent or whole, every archive left is the start of the
    // mirror's (so the next start continues it), and no temporary file is left.
    void ExpectOnlyWholeFilesAndResumableArchives()
    {
        for (const auto& entry : fs::recursive_directory_iterator(m_install))
        {
            if (!entry.is_regular_file())
            {
                continue;
            }
            const std::string strName = entry.path().filename().string();
            EXPECT_FALSE(IsAtomicTemporaryName(strName)) << entry.path();
            // The program's own: resume records, the lock file of earlier versions, the journal of what the run
            // put in place.
            if (strName.ends_with(".ifrange.tmp") || strName == ".zentorupdate.lock" ||
                strName == kInstallJournalFileName)
            {
                continue;
            }
            if (strName.ends_with(".pack"))
            {
                // "<name>.<8 hex>.pack" beside the install's top folder: find the mirror's archive of that name.
                const std::string strFile = strName.substr(0, strName.size() - std::string(".12345678.pack").size());
                bool bMatched = false;
                for (const auto& [strPath, strContent] : m_client)
                {
                    if (fs::path(strPath).filename() == strFile)
                    {
                        const std::string strServed = ReadFile(m_mirror / (strPath + ".pack"));
                        const std::string strHeld = ReadFile(entry.path());
                        EXPECT_LE(strHeld.size(), strServed.size()) << strName;
                        EXPECT_EQ(strHeld, strServed.substr(0, strHeld.size())) << strName;
                        bMatched = true;
                    }
                }
                EXPECT_TRUE(bMatched) << strName;
                continue;
            }
            const std::string strRelative = fs::relative(entry.path(), m_install).generic_string();
            ASSERT_TRUE(m_client.count(strRelative)) << strRelative;
            EXPECT_EQ(ReadFile(entry.path()), m_client[strRelative]) << strRelative;
        }
    }

    TempDir m_temp;
    fs::path m_www = m_temp / "www";
    fs::path m_install = m_temp / "install";
    fs::path m_mirror;
    std::string m_strHost;
    std::map<std::string, std::string> m_client;
    std::unique_ptr<NginxServer> m_pServer;
};

// What the player sees does not depend on how many archives are fetched at once: the same status lines and bar
// positions, in list order, for a mix of current, stale and missing files.
TEST_F(UpdateFetchAheadTest, OneConnectionAndEightShowTheSameRun)
{
    std::map<std::string, std::string> client;
    for (int i = 0; i < 40; ++i)
    {
        const std::string strPath = (i % 3 == 0 ? "data/" : i % 3 == 1 ? "data/sub/" : "") + std::to_string(i) + ".bin";
        client[strPath] = RandomBytes(static_cast<std::size_t>(500 + i * 997), static_cast<unsigned>(i));
    }
    Publish(client, "mirror");

    // The install before each run: a third current, a third stale, a third missing.
    const auto prepare = [&]
    {
        fs::remove_all(m_install);
        int i = 0;
        for (const auto& [strPath, strContent] : client)
        {
            if (i % 3 == 0)
            {
                WriteFile(m_install / strPath, strContent);
            }
            else if (i % 3 == 1)
            {
                WriteFile(m_install / strPath, "stale " + std::to_string(i));
            }
            ++i;
        }
    };
    // The lines a run in list order shows, worked out from the install as prepared.
    std::vector<std::string> expected{"Downloading update information"};
    {
        int i = 0;
        std::map<std::string, std::string> sorted; // the manifest's order: its paths with backslashes, byte-wise
        for (const auto& [strPath, strContent] : client)
        {
            sorted[WinPath(strPath)] = std::to_string(i++ % 3);
        }
        for (const auto& [strPath, strKind] : sorted)
        {
            expected.push_back("Verifying: " + strPath);
            if (strKind != "0")
            {
                expected.push_back("Downloading: " + strPath);
                expected.push_back("Unpacking: " + strPath);
            }
        }
        expected.push_back(kClosingLine);
    }

    std::map<std::size_t, std::vector<std::string>> statuses;
    for (const std::size_t nConnections : {1u, 8u})
    {
        prepare();
        std::vector<std::string> calls;
        ASSERT_TRUE(RunOnce(nConnections, &calls)) << nConnections;
        EXPECT_EQ(ClientFiles(m_install), client) << nConnections;
        std::vector<std::string> lines;
        std::vector<std::string> totals;
        for (const std::string& strCall : calls)
        {
            if (strCall.starts_with("status:"))
            {
                lines.push_back(strCall.substr(7));
            }
            else if (strCall.starts_with("pos:total:"))
            {
                totals.push_back(strCall.substr(10));
            }
        }
        EXPECT_EQ(lines, expected) << nConnections;
        ASSERT_EQ(totals.size(), client.size() + 1) << nConnections;
        for (std::size_t i = 0; i < totals.size(); ++i)
        {
            EXPECT_EQ(totals[i], std::to_string(i)) << nConnections;
        }
    }
}

// Several large archives trickle in at once; a stop while they are in flight ends the run promptly, and the next
// start continues the archives instead of fetching them again.
TEST_F(UpdateFetchAheadTest, AStopWithTransfersInFlightLeavesResumableArchives)
{
    std::map<std::string, std::string> client;
    for (int i = 0; i < 6; ++i)
    {
        client["big" + std::to_string(i) + ".bin"] = RandomBytes(3000000, static_cast<unsigned>(100 + i));
    }
    Publish(client, "slow");
    CRecordingView view({m_strHost}, 0);
    CUpdateWorker worker;
    worker.SetConnections(8);
    bool bDownloading = false;
    // The stop comes while big0.bin arrives and archives of at least two later files are being written: a stop
    // wakes the run at once, so stopping at big0's first byte could come before any transfer ahead began.
    const auto laterArchivesArriving = [&]
    {
        std::size_t nLater = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(m_install, ec))
        {
            const std::string strName = entry.path().filename().string();
            nLater += strName.ends_with(".pack") && !strName.starts_with("big0.") ? 1 : 0;
        }
        return nLater >= 2;
    };
    view.SetOnCall(
        [&](const std::string& strCall)
        {
            bDownloading = bDownloading || strCall == "status:Downloading: big0.bin";
            if (bDownloading && strCall.starts_with("pos:file:") && strCall != "pos:file:0" && laterArchivesArriving())
            {
                worker.RequestStop();
            }
        });
    EXPECT_FALSE(Run(worker, view));
    ExpectOnlyWholeFilesAndResumableArchives();
    // Archives of the files after the first were arriving when the stop came.
    std::size_t nPartial = 0;
    for (const auto& entry : fs::directory_iterator(m_install))
    {
        nPartial += entry.path().extension() == ".pack" && entry.file_size() < 3000000 ? 1 : 0;
    }
    EXPECT_GE(nPartial, 2u);

    ASSERT_TRUE(RunOnce(8));
    EXPECT_EQ(ClientFiles(m_install), client);
    EXPECT_NE(
        m_pServer
            ->WaitForAccessLog([](const std::string& strLog) { return strLog.find("\"bytes=") != std::string::npos; })
            .find("\"bytes="),
        std::string::npos);
}

// An error ends the run at the file it concerns, in list order, although later archives were already arriving;
// the files before it are in place and the archives after it are kept for the next start.
TEST_F(UpdateFetchAheadTest, AnErrorWithTransfersInFlightEndsAtItsFile)
{
    std::map<std::string, std::string> client;
    for (int i = 0; i < 6; ++i)
    {
        client["big" + std::to_string(i) + ".bin"] = RandomBytes(1000000, static_cast<unsigned>(200 + i));
    }
    Publish(client, "slow");
    const std::string strMissing = ReadFile(m_mirror / "big2.bin.pack");
    fs::remove(m_mirror / "big2.bin.pack");

    std::vector<std::string> calls;
    EXPECT_FALSE(RunOnce(8, &calls));
    std::vector<std::string> lines;
    for (const std::string& strCall : calls)
    {
        if (strCall.starts_with("status:"))
        {
            lines.push_back(strCall.substr(7));
        }
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Error downloading: big2.bin");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Verifying: big3.bin"), 0);
    EXPECT_EQ(ReadFile(m_install / "big0.bin"), client["big0.bin"]);
    EXPECT_EQ(ReadFile(m_install / "big1.bin"), client["big1.bin"]);
    EXPECT_FALSE(fs::exists(m_install / "big3.bin"));
    ExpectOnlyWholeFilesAndResumableArchives();

    WriteFile(m_mirror / "big2.bin.pack", strMissing);
    ASSERT_TRUE(RunOnce(8));
    EXPECT_EQ(ClientFiles(m_install), client);
}

} // namespace
