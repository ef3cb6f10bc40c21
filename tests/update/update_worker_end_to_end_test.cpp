// The publisher packs a client, nginx serves it as a mirror, the updater brings a stale install up to date.
#include "update/update_worker.h"

#include "support/nginx_server.h"
#include "support/published_client.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace
{

std::string Backslashes(std::string strPath)
{
    std::replace(strPath.begin(), strPath.end(), '/', '\\');
    return strPath;
}

bool OwnerMayWrite(const fs::path& path)
{
    return (fs::status(path).permissions() & fs::perms::owner_write) != fs::perms::none;
}

class UpdateEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Empty, 1 to 5 bytes, several 64 KiB chunks, nested folders, a read-only file, a name whose letter
        // case differs from the install's copy.
        m_client = {
            {"Kelvorn.ini", "[game]\nserver=varnholt\n"},
            {"empty.txt", ""},
            {"one.bin", "\x01"},
            {"two.bin", "ab"},
            {"three.bin", "abc"},
            {"four.bin", "abcd"},
            {"five.bin", "abcde"},
            {"data/big.bin", RandomBytes(5 * 65536 + 123, 1)},
            {"data/maps/deep/world.map", std::string(700000, 'w') + RandomBytes(1000, 2)},
            {"Textures/Stone.DDS", RandomBytes(70000, 3)},
            {"docs/readonly.txt", "do not edit"},
            {"system/kelvorn.exe", "#!/bin/sh\necho started\n"},
        };
        for (const auto& [strPath, strContent] : m_client)
        {
            WriteFile(m_publish / strPath, strContent);
        }
        fs::permissions(m_publish / "docs/readonly.txt",
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);

        // The player's stale copy: some files missing, some changed, some current, one in another letter case.
        for (const char* pszCurrent : {"empty.txt", "one.bin", "two.bin", "three.bin", "four.bin"})
        {
            WriteFile(m_install / pszCurrent, m_client[pszCurrent]);
        }
        WriteFile(m_install / "Kelvorn.ini", "[game]\nserver=old\n");
        WriteFile(m_install / "five.bin", "abcdX");
        WriteFile(m_install / "data/big.bin", RandomBytes(5 * 65536 + 123, 99));
        WriteFile(m_install / "textures/stone.dds", "old texture");
        WriteFile(m_install / "system/kelvorn.exe", m_client["system/kelvorn.exe"]);
    }

    TempDir m_temp;
    fs::path m_publish = m_temp / "www/mirror";
    fs::path m_install = m_temp / "install";
    std::map<std::string, std::string> m_client;
};

TEST_F(UpdateEndToEndTest, PackedClientServedByNginxBringsAStaleInstallUpToDate)
{
    CRecordingView packView({}, -1, true);
    ASSERT_TRUE(PackFolder(m_publish, packView));
    const std::vector<std::string> packStatuses = packView.Statuses();
    EXPECT_EQ(packStatuses.size(), m_client.size() + 1);
    EXPECT_EQ(packStatuses.back(), kClosingLine);
    for (const auto& [strPath, strContent] : m_client)
    {
        EXPECT_NE(std::find(packStatuses.begin(), packStatuses.end(), "Packing: " + Backslashes(strPath)),
                  packStatuses.end())
            << strPath;
    }
    // With delete, the mirror folder holds the archives, the manifest and its release record only.
    for (const auto& [strPath, strContent] : TreeContents(m_publish))
    {
        EXPECT_TRUE(strPath == "patch.dat" || strPath == "release.dat" || strPath.ends_with(".pack")) << strPath;
    }

    NginxServer server(m_temp / "www");
    CRecordingView view({server.Host() + "/mirror"}, 0);
    CUpdateWorker worker;
    {
        ScopedCurrentDir cd(m_install);
        worker.SetMainWindow(&view);
        ASSERT_TRUE(worker.Run()) << ::testing::PrintToString(view.Statuses());
    }

    // Expected lines: manifest key order (byte-wise), three lines for every stale file.
    std::vector<std::string> manifestOrder;
    for (const auto& [strPath, strContent] : m_client)
    {
        manifestOrder.push_back(Backslashes(strPath));
    }
    std::sort(manifestOrder.begin(), manifestOrder.end());
    const std::set<std::string> stale = {"Kelvorn.ini",         "five.bin",
                                         "data\\big.bin",       "data\\maps\\deep\\world.map",
                                         "Textures\\Stone.DDS", "docs\\readonly.txt"};
    std::vector<std::string> expected = {"Downloading update information"};
    for (const std::string& strPath : manifestOrder)
    {
        expected.push_back("Verifying: " + strPath);
        if (stale.count(strPath) != 0)
        {
            expected.push_back("Downloading: " + strPath);
            expected.push_back("Unpacking: " + strPath);
        }
    }
    expected.push_back(kClosingLine);
    EXPECT_EQ(view.Statuses(), expected);
    EXPECT_TRUE(view.PlayShown());
    EXPECT_TRUE(worker.m_bDone.load());

    // Byte for byte the client; the differently cased file replaced in the install's own spelling.
    std::map<std::string, std::string> wanted = m_client;
    wanted.erase("Textures/Stone.DDS");
    wanted["textures/stone.dds"] = m_client["Textures/Stone.DDS"];
    EXPECT_EQ(TreeContents(m_install), wanted);
    EXPECT_FALSE(fs::exists(m_install / "Textures"));
    EXPECT_FALSE(OwnerMayWrite(m_install / "docs/readonly.txt"));
    EXPECT_TRUE(OwnerMayWrite(m_install / "five.bin"));

    // A second start finds everything current and downloads nothing more. nginx logs a request a moment after
    // the client has its response: wait for the first run's lines (the manifest, the patch index this mirror
    // does not have, and one archive per stale file) before counting, and for the second run's two after it.
    const std::size_t nRequests = 2 + stale.size();
    EXPECT_EQ(CountLines(server.WaitForAccessLogLines(nRequests)), nRequests) << server.AccessLog();
    CRecordingView again({server.Host() + "/mirror"}, 0);
    CUpdateWorker second;
    {
        ScopedCurrentDir cd(m_install);
        second.SetMainWindow(&again);
        ASSERT_TRUE(second.Run());
    }
    const std::string strLog = server.WaitForAccessLogLines(nRequests + 2);
    EXPECT_EQ(CountLines(strLog), nRequests + 2) << strLog;
    EXPECT_NE(strLog.rfind("GET /mirror/patch.dat "), strLog.find("GET /mirror/patch.dat ")) << strLog;
    for (const std::string& strStatus : again.Statuses())
    {
        EXPECT_EQ(strStatus.rfind("Downloading: ", 0), std::string::npos) << strStatus;
    }
}

// Real games have names with spaces (and now and then a '%' or '#'): they are packed, listed, fetched and
// installed as they are. ('?' is no character of a Windows name: the pack run refuses it.)
TEST(UpdateEndToEndNamesTest, NamesWithSpacesArePublishedAndInstalled)
{
    TempDir temp;
    const fs::path publish = temp / "www/mirror";
    const fs::path install = temp / "install";
    const std::map<std::string, std::string> client = {
        {"tracks/xr591/tube 1.spm", RandomBytes(3000, 1)},
        {"My Documents/save  two.dat", "two spaces"},
        {"data/100% sure.txt", "percent"},
        {"data/track #1.ogg", RandomBytes(70000, 2)},
        {"plain.txt", "plain"},
    };
    for (const auto& [strPath, strContent] : client)
    {
        WriteFile(publish / strPath, strContent);
    }
    CRecordingView packView({}, -1, true);
    ASSERT_TRUE(PackFolder(publish, packView)) << ::testing::PrintToString(packView.Statuses());
    const std::string strManifest = ReadFile(publish / "patch.dat");
    EXPECT_NE(strManifest.find("\ttracks\\xr591\\tube 1.spm\n"), std::string::npos) << strManifest;
    EXPECT_NE(strManifest.find("\tMy Documents\\save  two.dat\n"), std::string::npos) << strManifest;

    NginxServer server(temp / "www");
    CRecordingView view({server.Host() + "/mirror"}, 0);
    CUpdateWorker worker;
    fs::create_directories(install);
    {
        ScopedCurrentDir cd(install);
        worker.SetMainWindow(&view);
        ASSERT_TRUE(worker.Run()) << ::testing::PrintToString(view.Statuses());
    }
    EXPECT_EQ(TreeContents(install), client);
    EXPECT_TRUE(server.Requested("GET /mirror/tracks/xr591/tube%201.spm.pack ")) << server.AccessLog();
    EXPECT_TRUE(server.Requested("GET /mirror/data/100%25%20sure.txt.pack ")) << server.AccessLog();
    EXPECT_TRUE(server.Requested("GET /mirror/data/track%20%231.ogg.pack ")) << server.AccessLog();
}

} // namespace
