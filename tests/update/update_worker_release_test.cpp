// A signed client served by nginx: the updater installs it with the publisher's key and refuses every mirror
// that serves something the publisher did not sign, replacing nothing.
#include "update/sign/release_file.h"
#include "update/sign/release_key.h"
#include "update/update_worker.h"

#include "support/nginx_server.h"
#include "support/published_client.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>

namespace fs = std::filesystem;

namespace
{

constexpr const char* kBadRelease = "Error verifying update information";

fs::path MadeFolder(const fs::path& folder)
{
    fs::create_directories(folder);
    return folder;
}

class UpdateReleaseTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        std::string strError;
        ASSERT_TRUE(GenerateReleaseKey(m_keyFile, m_publicKey, strError)) << strError;
        m_client = {
            {"a.txt", "alpha, as published\n"},
            {"c.txt", "current already\n"},
            {"data/b.bin", RandomBytes(70000, 7)},
        };
        for (const auto& [strPath, strContent] : m_client)
        {
            WriteFile(m_publish / strPath, strContent);
        }
        ASSERT_TRUE(PackFolder(m_publish, m_keyFile));
        WriteFile(m_install / "a.txt", "alpha, stale\n");
        WriteFile(m_install / "c.txt", m_client["c.txt"]);
        WriteFile(m_install / "data/b.bin", "stale b");
    }

    // One update run of the install from the mirror; its status lines.
    std::vector<std::string> Update(std::optional<CReleasePublicKey> key, bool* pResult = nullptr)
    {
        CRecordingView view({m_server.Host() + "/mirror"}, 0);
        CUpdateWorker worker;
        worker.SetReleaseKey(key);
        ScopedCurrentDir cd(m_install);
        worker.SetMainWindow(&view);
        const bool bResult = worker.Run();
        if (pResult != nullptr)
        {
            *pResult = bResult;
        }
        return view.Statuses();
    }

    // Replaces the mirror's archive of strPath with a valid one holding strContent under the same name.
    void ServeArchiveOf(const std::string& strPath, const std::string& strContent)
    {
        const fs::path scratch = m_temp / "scratch";
        fs::remove_all(scratch);
        WriteFile(scratch / strPath, strContent);
        ASSERT_TRUE(PackFolder(scratch));
        fs::copy_file(scratch / (strPath + ".pack"), m_publish / (strPath + ".pack"),
                      fs::copy_options::overwrite_existing);
    }

    // The tamper cases reach these.
    TempDir m_temp;
    fs::path m_keyFile = m_temp / "publisher.key";
    fs::path m_publish = m_temp / "www/mirror";
    fs::path m_install = m_temp / "install";
    CReleasePublicKey m_publicKey;
    std::map<std::string, std::string> m_client;
    NginxServer m_server{MadeFolder(m_temp / "www/mirror").parent_path()};
};

TEST_F(UpdateReleaseTest, ASignedReleaseInstallsAndIsRecorded)
{
    bool bResult = false;
    const std::vector<std::string> statuses = Update(m_publicKey, &bResult);
    ASSERT_TRUE(bResult) << ::testing::PrintToString(statuses);
    EXPECT_EQ(statuses.back(), kClosingLine);
    EXPECT_EQ(ClientFiles(m_install), m_client);

    std::string strError;
    const std::optional<CRelease> release = VerifyRelease(ReadFile(m_publish / "release.dat"), m_publicKey, strError);
    ASSERT_TRUE(release) << strError;
    EXPECT_EQ(ReadFile(m_install / kAcceptedReleaseFileName), std::to_string(release->nNumber) + "\n");
    // The release is fetched right after the manifest, and only with a key.
    const std::string strLog = m_server.WaitForAccessLogLines(4);
    const std::size_t nRelease = strLog.find("GET /mirror/release.dat ");
    EXPECT_LT(strLog.find("GET /mirror/patch.dat "), nRelease) << strLog;
    EXPECT_LT(nRelease, strLog.find(".pack ")) << strLog;
}

// The additive checksum is no protection against a mirror: a forged file that sums like the published one is
// installed without a key, and refused with it.
TEST_F(UpdateReleaseTest, AForgedArchiveWithAMatchingChecksumIsRefusedOnlyWithAKey)
{
    const std::string strForged = ForgeChecksum(m_client["data/b.bin"], "#!/bin/sh\necho not the publisher's\n");
    ASSERT_EQ(ReferenceSum(strForged), ReferenceSum(m_client["data/b.bin"]));
    ServeArchiveOf("data/b.bin", strForged);
    const std::map<std::string, std::string> before = ClientFiles(m_install);

    bool bResult = true;
    const std::vector<std::string> statuses = Update(m_publicKey, &bResult);
    EXPECT_FALSE(bResult);
    EXPECT_EQ(statuses.back(), "Error verifying: data\\b.bin");
    // a.txt came through before the forged file, yet nothing of the run takes its place. The release itself was
    // verified, and is recorded before any file is replaced, so an older one is refused from now on.
    EXPECT_EQ(ClientFiles(m_install), before);
    std::string strError;
    const std::optional<CRelease> release = VerifyRelease(ReadFile(m_publish / "release.dat"), m_publicKey, strError);
    ASSERT_TRUE(release) << strError;
    EXPECT_EQ(ReadFile(m_install / kAcceptedReleaseFileName), std::to_string(release->nNumber) + "\n");

    bResult = false;
    const std::vector<std::string> unchecked = Update(std::nullopt, &bResult);
    EXPECT_TRUE(bResult) << ::testing::PrintToString(unchecked);
    EXPECT_EQ(ReadFile(m_install / "data/b.bin"), strForged);
}

struct TamperCase
{
    const char* pszName;
    std::function<void(UpdateReleaseTest&, const fs::path& mirror)> tamper;
    std::string strLine; // the run's last status line
};

void PrintTo(const TamperCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class UpdateReleaseTamperTest : public UpdateReleaseTest, public ::testing::WithParamInterface<TamperCase>
{
};

TEST_P(UpdateReleaseTamperTest, IsRefusedAndNothingIsReplaced)
{
    GetParam().tamper(*this, m_publish);
    const std::map<std::string, std::string> before = ClientFiles(m_install);
    bool bResult = true;
    const std::vector<std::string> statuses = Update(m_publicKey, &bResult);
    EXPECT_FALSE(bResult);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), GetParam().strLine) << ::testing::PrintToString(statuses);
    EXPECT_EQ(ClientFiles(m_install), before);
}

// Changes the mirror's release and signs it again with the publisher's key: a release the key accepts that
// does not match what the mirror serves.
void Resign(const UpdateReleaseTest& test, const fs::path& mirror, const std::function<void(CRelease&)>& change)
{
    std::string strError;
    std::optional<CRelease> release = VerifyRelease(ReadFile(mirror / "release.dat"), test.m_publicKey, strError);
    ASSERT_TRUE(release) << strError;
    change(*release);
    CReleaseSecretKey key;
    ASSERT_TRUE(ReadReleaseSecretKey(test.m_keyFile, key, strError)) << strError;
    const std::optional<std::string> text = SignRelease(*release, key, strError);
    ASSERT_TRUE(text) << strError;
    WriteFile(mirror / "release.dat", *text);
}

INSTANTIATE_TEST_SUITE_P(
    Mirrors, UpdateReleaseTamperTest,
    ::testing::Values(TamperCase{"ReleaseMissing",
                                 [](UpdateReleaseTest&, const fs::path& m) { fs::remove(m / "release.dat"); },
                                 kBadRelease},
                      TamperCase{"ReleaseDamaged",
                                 [](UpdateReleaseTest&, const fs::path& m)
                                 {
                                     std::string strText = ReadFile(m / "release.dat");
                                     strText[strText.find("number ") + 7] ^= 1;
                                     WriteFile(m / "release.dat", strText);
                                 },
                                 kBadRelease},
                      TamperCase{"ReleaseEmpty",
                                 [](UpdateReleaseTest&, const fs::path& m) { WriteFile(m / "release.dat", ""); },
                                 kBadRelease},
                      TamperCase{"ManifestChanged",
                                 [](UpdateReleaseTest&, const fs::path& m)
                                 { WriteFile(m / "patch.dat", ReadFile(m / "patch.dat") + "0x0\textra.txt\n"); },
                                 kBadRelease},
                      TamperCase{"FileLeftOutOfTheRelease",
                                 [](UpdateReleaseTest& t, const fs::path& m)
                                 { Resign(t, m, [](CRelease& r) { r.files.erase("data\\b.bin"); }); },
                                 "Error verifying: data\\b.bin"},
                      TamperCase{"FileOfAnotherSize",
                                 [](UpdateReleaseTest& t, const fs::path& m)
                                 { Resign(t, m, [](CRelease& r) { r.files["data\\b.bin"].nSize += 1; }); },
                                 "Error verifying: data\\b.bin"}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(UpdateReleaseTest, AReleaseSignedWithAnotherKeyIsRefused)
{
    TempDir keys;
    CReleasePublicKey otherKey;
    std::string strError;
    ASSERT_TRUE(GenerateReleaseKey(keys / "other.key", otherKey, strError)) << strError;
    const std::map<std::string, std::string> before = TreeContents(m_install);
    bool bResult = true;
    EXPECT_EQ(Update(otherKey, &bResult).back(), kBadRelease);
    EXPECT_FALSE(bResult);
    EXPECT_EQ(TreeContents(m_install), before);
}

// After a newer release has been accepted, a mirror serving the older signed release (with its older files) is
// refused.
TEST_F(UpdateReleaseTest, AnOlderReleaseThanTheAcceptedOneIsRefused)
{
    const fs::path older = m_temp / "older";
    fs::copy(m_publish, older, fs::copy_options::recursive);
    WriteFile(m_publish / "a.txt", "alpha, second release\n");
    ASSERT_TRUE(PackFolder(m_publish, m_keyFile));
    m_client["a.txt"] = "alpha, second release\n";
    bool bResult = false;
    Update(m_publicKey, &bResult);
    ASSERT_TRUE(bResult);
    ASSERT_EQ(ClientFiles(m_install), m_client);

    fs::remove_all(m_publish);
    fs::copy(older, m_publish, fs::copy_options::recursive);
    const std::map<std::string, std::string> before = TreeContents(m_install);
    bResult = true;
    EXPECT_EQ(Update(m_publicKey, &bResult).back(), kBadRelease);
    EXPECT_FALSE(bResult);
    EXPECT_EQ(TreeContents(m_install), before);
}

} // namespace
