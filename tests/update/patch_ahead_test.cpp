// Patches in the update run's work ahead, against nginx: a patch is applied while a later file's archive is still
// arriving, a patch that fails midway gives way to its archive, and a patch that costs more than it saves on the
// line at hand is not fetched at all. Every file ends as the release lists it.
#include "update/lists/patch_index.h"
#include "update/sign/release_key.h"
#include "update/update_worker.h"

#include "support/nginx_server.h"
#include "support/program.h"
#include "support/published_client.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{

std::string Edited(std::string strData, std::size_t nStep)
{
    for (std::size_t i = 300; i < strData.size(); i += nStep)
    {
        strData[i] ^= 0x5a;
    }
    return strData;
}

class PatchAheadTest : public ::testing::Test
{
protected:
    // The earlier release in www/v1, the later one in www/<folder> with patches from it, the player's install of the
    // earlier release; with bSigned, signed, and the player trusts the key.
    void Publish(const ClientFileMap& earlier, const ClientFileMap& later, const std::string& strFolder, bool bSigned)
    {
        m_earlier = earlier;
        m_later = later;
        m_folder = strFolder;
        ASSERT_TRUE(PublishClient(m_root / "www/v1", earlier));
        for (const auto& [strPath, strBytes] : later)
        {
            WriteFile(Mirror() / strPath, strBytes);
        }
        std::vector<std::string> args = {"-console", "-pack", "-delete", "-previous:" + (m_root / "www/v1").string()};
        if (bSigned)
        {
            CReleasePublicKey publicKey;
            std::string strError;
            ASSERT_TRUE(GenerateReleaseKey(m_keys / "release.key", publicKey, strError)) << strError;
            args.push_back("-sign:" + (m_keys / "release.key").string());
            m_key = publicKey;
        }
        const ProgramResult pack = RunProgram(Mirror(), args);
        ASSERT_EQ(pack.nStatus, 0) << pack.strOut << pack.strErr;
        for (const auto& [strPath, strBytes] : earlier)
        {
            WriteFile(Install() / strPath, strBytes);
        }
        m_pServer = std::make_unique<NginxServer>(m_root / "www");
        ASSERT_TRUE(m_pServer->IsRunning());
    }

    fs::path Mirror() const { return m_root / "www" / m_folder; }
    fs::path Install() const { return m_root / "install"; }
    std::string PatchOf(const std::string& strPath) const
    {
        return strPath + "." + PatchFileName("", ReferenceSum(m_earlier.at(strPath))).substr(1);
    }
    // The bytes of strPath's local archive that arrived so far (its name holds the listed checksum).
    uint64_t LocalArchiveBytes(const std::string& strPath) const
    {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(Install(), ec))
        {
            const std::string strName = entry.path().filename().string();
            if (strName.starts_with(strPath + ".") && strName.ends_with(".pack"))
            {
                return entry.file_size(ec);
            }
        }
        return 0;
    }
    bool Fetched(const std::string& strName) const { return m_pServer->Logged("/" + m_folder + "/" + strName + " "); }

    // One update run in this process, on nConnections connections; its status lines.
    std::vector<std::string> Update(CRecordingView& view, std::size_t nConnections)
    {
        fs::create_directories(Install());
        ScopedCurrentDir cd(Install());
        CUpdateWorker worker;
        worker.SetConnections(nConnections);
        if (m_key)
        {
            worker.SetReleaseKey(m_key);
        }
        worker.SetMainWindow(&view);
        EXPECT_TRUE(worker.Run());
        EXPECT_TRUE(ClientFiles(Install()) == m_later);
        return view.Statuses();
    }

    TempDir m_root;
    TempDir m_keys;
    std::optional<CReleasePublicKey> m_key;
    ClientFileMap m_earlier;
    ClientFileMap m_later;
    std::string m_folder;
    std::unique_ptr<NginxServer> m_pServer;
};

bool Shows(const std::vector<std::string>& statuses, const std::string& strLine)
{
    return std::find(statuses.begin(), statuses.end(), strLine) != statuses.end();
}

// nginx sends www/slow at 2 MB/s: b.bin's 4 MiB archive takes two seconds, a.bin's patch a moment. The run applies
// a.bin's patch while b.bin arrives, and c.bin's patch, damaged in its middle, fails as it is applied and its
// archive is fetched instead. Signed: the run checks every file's SHA-256 before it takes its place.
TEST_F(PatchAheadTest, APatchIsAppliedWhileALaterFileArrivesAndOneThatFailsGivesWayToItsArchive)
{
    const ClientFileMap earlier = {{"a.bin", RandomBytes(1 << 20, 61)}, {"c.bin", RandomBytes(1 << 20, 63)}};
    const ClientFileMap later = {{"a.bin", Edited(earlier.at("a.bin"), 70000)},
                                 {"b.bin", RandomBytes(4 << 20, 62)},
                                 {"c.bin", Edited(earlier.at("c.bin"), 90000)}};
    Publish(earlier, later, "slow", true);
    ASSERT_TRUE(fs::exists(Mirror() / PatchOf("a.bin")));
    std::string strPatch = ReadFile(Mirror() / PatchOf("c.bin"));
    ASSERT_GT(strPatch.size(), 100u);
    strPatch[strPatch.size() / 2] ^= 0x01;
    WriteFile(Mirror() / PatchOf("c.bin"), strPatch);

    CRecordingView view({m_pServer->Host() + "/slow"}, 0);
    bool bPatching = false;
    bool bArrivingBefore = false; // b.bin's archive had begun to arrive when a.bin's patch was to be applied
    bool bArrivingAfter = false;  // and had not ended when it was applied
    view.SetOnCall(
        [&](const std::string& strCall)
        {
            if (strCall == "status:Patching: a.bin")
            {
                bPatching = true;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (std::chrono::steady_clock::now() < deadline && LocalArchiveBytes("b.bin") == 0)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                bArrivingBefore = LocalArchiveBytes("b.bin") != 0 && !Fetched("b.bin.pack");
            }
            else if (bPatching && strCall.starts_with("status:"))
            {
                bPatching = false;
                bArrivingAfter = !Fetched("b.bin.pack");
            }
        });
    const std::vector<std::string> statuses = Update(view, 4);
    EXPECT_TRUE(bArrivingBefore);
    EXPECT_TRUE(bArrivingAfter);
    EXPECT_TRUE(Shows(statuses, "Patching: a.bin"));
    EXPECT_TRUE(Shows(statuses, "Patching: c.bin"));
    EXPECT_TRUE(Shows(statuses, "Unpacking: c.bin"));
    m_pServer->WaitForAccessLog([](const std::string& strLog)
                                { return strLog.find("c.bin.pack") != std::string::npos; });
    EXPECT_TRUE(Fetched(PatchOf("a.bin")));
    EXPECT_FALSE(Fetched("a.bin.pack"));
    EXPECT_TRUE(Fetched(PatchOf("c.bin")));
    EXPECT_TRUE(Fetched("c.bin.pack"));
}

// A small file whose earlier version is 24 MiB: reading and checking that version again costs more than the
// archive's few extra bytes take on loopback, so the archive is fetched and the patch is not. The first file's
// archive gives the run its line rate; one connection fetches them in turn.
TEST_F(PatchAheadTest, APatchThatCostsMoreThanItSavesIsNotFetched)
{
    const std::string strEarlier = RandomBytes(24 << 20, 71);
    const ClientFileMap earlier = {{"z.bin", strEarlier}};
    const ClientFileMap later = {{"a.bin", RandomBytes(4 << 20, 72)},
                                 {"z.bin", RandomBytes(64 << 10, 73) + strEarlier.substr(1 << 20, 24 << 10)}};
    Publish(earlier, later, "mirror", false);
    ASSERT_TRUE(fs::exists(Mirror() / PatchOf("z.bin")));
    CRecordingView view({m_pServer->Host() + "/mirror"}, 0);
    const std::vector<std::string> statuses = Update(view, 1);
    m_pServer->WaitForAccessLog([](const std::string& strLog)
                                { return strLog.find("GET /mirror/z.bin.pack") != std::string::npos; });
    EXPECT_TRUE(Fetched("z.bin.pack"));
    EXPECT_FALSE(Fetched(PatchOf("z.bin")));
    EXPECT_TRUE(Shows(statuses, "Unpacking: z.bin"));
    EXPECT_FALSE(Shows(statuses, "Patching: z.bin"));
}

} // namespace
