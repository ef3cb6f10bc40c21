// A release published with patches from an earlier one, served by nginx: a player with the earlier version
// fetches the patches instead of the archives and ends with the new release; whatever is wrong with a patch, the
// archive is taken instead and nothing is shown.
#include "update/lists/patch_index.h"
#include "update/local_archive.h"
#include "update/patch_install.h"
#include "update/sign/release_key.h"
#include "update/sign/sha256.h"

#include "support/nginx_server.h"
#include "support/program.h"
#include "support/published_client.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

std::string Edited(std::string strData, std::size_t nStep, const std::string& strInsert)
{
    for (std::size_t i = 500; i < strData.size(); i += nStep)
    {
        strData[i] ^= 0x44;
    }
    strData.insert(strData.size() / 2, strInsert);
    return strData;
}

const ClientFileMap& EarlierClient()
{
    static const ClientFileMap client = {
        {"data/world.bin", RandomBytes(2 << 20, 31)},
        {"data/big.bin", RandomBytes(3 << 20, 32)},
        {"notes.txt", RandomBytes(3000, 33)},
        {"same.txt", "unchanged"},
    };
    return client;
}

const ClientFileMap& LaterClient()
{
    static const ClientFileMap client = {
        {"data/world.bin", Edited(EarlierClient().at("data/world.bin"), 100000, "inserted")},
        // A patch over 1 MiB goes through a local file, as a large archive does.
        {"data/big.bin", Edited(EarlierClient().at("data/big.bin"), 1 << 20, RandomBytes(1200000, 34))},
        {"notes.txt", RandomBytes(3000, 35)},
        {"same.txt", "unchanged"},
        {"added.txt", "new in this release"},
    };
    return client;
}

std::string PatchOf(const std::string& strPath)
{
    return strPath + "." + PatchFileName("", ReferenceSum(EarlierClient().at(strPath))).substr(1);
}

class PatchUpdateTest : public ::testing::Test
{
protected:
    // The earlier release in www/v1, the later one in www/mirror with patches from it, the player's install of
    // the earlier release.
    void Publish(const std::vector<std::string>& extra = {})
    {
        ASSERT_TRUE(PublishClient(m_root / "www/v1", EarlierClient()));
        for (const auto& [strPath, strBytes] : LaterClient())
        {
            WriteFile(Mirror() / strPath, strBytes);
        }
        std::vector<std::string> args = {"-console", "-pack", "-delete", "-previous:" + (m_root / "www/v1").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const ProgramResult pack = RunProgram(Mirror(), args);
        ASSERT_EQ(pack.nStatus, 0) << pack.strOut << pack.strErr;
        ASSERT_TRUE(fs::exists(Mirror() / PatchOf("data/world.bin")));
        ASSERT_TRUE(fs::exists(Mirror() / PatchOf("data/big.bin")));
        ASSERT_GT(fs::file_size(Mirror() / PatchOf("data/big.bin")), 1u << 20);
        for (const auto& [strPath, strBytes] : EarlierClient())
        {
            WriteFile(Install() / strPath, strBytes);
        }
        m_pServer = std::make_unique<NginxServer>(m_root / "www");
        ASSERT_TRUE(m_pServer->IsRunning());
    }

    fs::path Mirror() const { return m_root / "www/mirror"; }
    fs::path Install() const { return m_root / "install"; }

    // An update run that ends with the later release, with no error line, and leaves no patch behind.
    ProgramResult UpdateToTheLaterRelease(const std::vector<std::string>& environment = {})
    {
        const ProgramResult result = RunProgram(Install(), {"-console", "-mirror:" + m_pServer->Host() + "/mirror"},
                                                VARNHOLT_PROGRAM, environment);
        EXPECT_EQ(result.nStatus, 0) << result.strOut << result.strErr;
        EXPECT_EQ(result.strOut.find("Error"), std::string::npos) << result.strOut;
        EXPECT_EQ(result.strErr, "");
        ClientFileMap files = ClientFiles(Install());
        files.erase("updater.ini"); // the player's, with a key
        EXPECT_TRUE(files == LaterClient());
        for (const auto& [strPath, strBytes] : TreeContents(Install()))
        {
            EXPECT_FALSE(strPath.ends_with(".zpatch") || strPath.ends_with(".pack") || strPath.ends_with(".tmp"))
                << strPath;
        }
        m_pServer->WaitForAccessLog([](const std::string& strLog)
                                    { return strLog.find("added.txt") != std::string::npos; });
        return result;
    }

    bool Fetched(const std::string& strPath) const { return m_pServer->Logged("/mirror/" + strPath + " "); }

    TempDir m_root;
    std::unique_ptr<NginxServer> m_pServer;
};

TEST_F(PatchUpdateTest, ThePatchesOfTheLocalVersionsMakeTheLaterRelease)
{
    Publish();
    const ProgramResult result = UpdateToTheLaterRelease();
    EXPECT_NE(result.strOut.find("Patching: data\\world.bin\n"), std::string::npos) << result.strOut;
    EXPECT_NE(result.strOut.find("Patching: data\\big.bin\n"), std::string::npos) << result.strOut;
    EXPECT_TRUE(Fetched(PatchOf("data/world.bin")));
    EXPECT_TRUE(Fetched(PatchOf("data/big.bin")));
    EXPECT_FALSE(Fetched("data/world.bin.pack"));
    EXPECT_FALSE(Fetched("data/big.bin.pack"));
    // Files without a patch come as archives; the current one not at all.
    EXPECT_TRUE(Fetched("notes.txt.pack"));
    EXPECT_TRUE(Fetched("added.txt.pack"));
    EXPECT_FALSE(Fetched("same.txt.pack"));
}

// A file put in place from a patch is the program's as surely as one from an archive: a release that drops it
// removes it.
TEST_F(PatchUpdateTest, AFileInstalledFromAPatchIsRemovedWhenAReleaseDropsIt)
{
    Publish();
    const ProgramResult patched = UpdateToTheLaterRelease();
    ASSERT_NE(patched.strOut.find("Patching: data\\world.bin\n"), std::string::npos) << patched.strOut;
    ClientFileMap third = LaterClient();
    third.erase("data/world.bin");
    third.erase("data/big.bin");
    ASSERT_TRUE(PublishClient(m_root / "www/third", third));
    const ProgramResult result = RunProgram(Install(), {"-console", "-mirror:" + m_pServer->Host() + "/third"});
    EXPECT_EQ(result.nStatus, 0) << result.strOut << result.strErr;
    EXPECT_NE(result.strOut.find("\nRemoving: data\\big.bin\nRemoving: data\\world.bin\n"), std::string::npos)
        << result.strOut;
    EXPECT_TRUE(ClientFiles(Install()) == third);
}

struct PatchFault
{
    const char* pszName;
    std::function<void(const fs::path& mirror)> apply;
};

void PrintTo(const PatchFault& fault, std::ostream* pOut)
{
    *pOut << fault.pszName;
}

class PatchFaultTest : public PatchUpdateTest, public ::testing::WithParamInterface<PatchFault>
{
};

// A patch that is missing, damaged or makes another file: its archive is fetched instead, nothing is shown.
TEST_P(PatchFaultTest, TheArchiveIsTakenInstead)
{
    Publish();
    GetParam().apply(Mirror());
    UpdateToTheLaterRelease();
    EXPECT_TRUE(Fetched("data/world.bin.pack"));
    EXPECT_FALSE(Fetched("data/big.bin.pack")); // its own patch was fine
}

INSTANTIATE_TEST_SUITE_P(Faults, PatchFaultTest,
                         ::testing::Values(PatchFault{"missing", [](const fs::path& mirror)
                                                      { fs::remove(mirror / PatchOf("data/world.bin")); }},
                                           PatchFault{"damaged",
                                                      [](const fs::path& mirror)
                                                      {
                                                          std::string strPatch =
                                                              ReadFile(mirror / PatchOf("data/world.bin"));
                                                          strPatch[strPatch.size() / 2] ^= 0x10;
                                                          WriteFile(mirror / PatchOf("data/world.bin"), strPatch);
                                                      }},
                                           PatchFault{"cut short",
                                                      [](const fs::path& mirror)
                                                      {
                                                          const std::string strPatch =
                                                              ReadFile(mirror / PatchOf("data/world.bin"));
                                                          WriteFile(mirror / PatchOf("data/world.bin"),
                                                                    strPatch.substr(0, strPatch.size() - 9));
                                                      }},
                                           PatchFault{"of another file",
                                                      [](const fs::path& mirror)
                                                      {
                                                          // A whole, valid zstd frame: it decodes, to the wrong bytes.
                                                          const fs::path other = mirror.parent_path() / "other";
                                                          WriteFile(other, std::string(5000, 'z'));
                                                          ASSERT_EQ(
                                                              RunTool("zstd -q -f " + other.string() + " -o " +
                                                                      (mirror / PatchOf("data/world.bin")).string()),
                                                              0);
                                                      }}),
                         [](const ::testing::TestParamInfo<PatchFault>& info)
                         {
                             std::string strName = info.param.pszName;
                             std::replace(strName.begin(), strName.end(), ' ', '_');
                             return strName;
                         });

TEST_F(PatchUpdateTest, ALocalFileOfNoEarlierVersionTakesTheArchive)
{
    Publish();
    WriteFile(Install() / "data/world.bin", "edited by the player");
    UpdateToTheLaterRelease();
    EXPECT_TRUE(Fetched("data/world.bin.pack"));
    EXPECT_FALSE(Fetched(PatchOf("data/world.bin")));
    EXPECT_TRUE(Fetched(PatchOf("data/big.bin")));
}

// A read-only local file is refused as an unpacked archive would refuse it, never replaced through its patch.
TEST_F(PatchUpdateTest, AReadOnlyFileIsRefusedAsItsArchiveWouldBe)
{
    Publish();
    fs::permissions(Install() / "data/world.bin",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const ProgramResult result = RunProgram(Install(), {"-console", "-mirror:" + m_pServer->Host() + "/mirror"});
    EXPECT_EQ(result.nStatus, 1) << result.strOut;
    EXPECT_NE(result.strOut.find("Error installing: data\\world.bin"), std::string::npos) << result.strOut;
    EXPECT_EQ(ReadFile(Install() / "data/world.bin"), EarlierClient().at("data/world.bin"));
}

// A link at the local patch's name, to a file outside the install folder: nothing is written through it, and the
// run ends naming the link, as for an archive.
TEST_F(PatchUpdateTest, ALinkAtThePatchsNameIsNotFollowed)
{
    Publish();
    const fs::path outside = m_root / "outside.txt";
    WriteFile(outside, "the player's own file\n");
    const fs::path link = Install() / LocalPatchName(LocalArchiveName("data/big.bin")).substr(2);
    fs::create_symlink(outside, link);
    const ProgramResult result = RunProgram(Install(), {"-console", "-mirror:" + m_pServer->Host() + "/mirror"});
    EXPECT_EQ(result.nStatus, 1) << result.strOut;
    EXPECT_NE(result.strOut.find("Error installing: data\\big.bin"), std::string::npos) << result.strOut;
    EXPECT_NE(result.strErr.find(link.filename().string() + " is a link"), std::string::npos) << result.strErr;
    EXPECT_EQ(ReadFile(outside), "the player's own file\n");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(Install() / "data/big.bin"), EarlierClient().at("data/big.bin"));
}

TEST_F(PatchUpdateTest, ASignedReleaseWhosePatchIndexWasAlteredUsesTheFullArchives)
{
    TempDir keys;
    CReleasePublicKey publicKey;
    std::string strError;
    ASSERT_TRUE(GenerateReleaseKey(keys / "release.key", publicKey, strError)) << strError;
    Publish({"-sign:" + (keys / "release.key").string()});
    WriteFile(Install() / "updater.ini", "release_key=" + ToHex(publicKey.bytes.data(), publicKey.bytes.size()) + "\n");

    // The mirror swaps the damaged patch's entry for one of its own making: the index no longer is the signed one.
    std::string strPatch = ReadFile(Mirror() / PatchOf("data/world.bin"));
    strPatch[strPatch.size() / 2] ^= 0x10;
    WriteFile(Mirror() / PatchOf("data/world.bin"), strPatch);
    std::string strIndex = ReadFile(Mirror() / "patchindex.dat");
    const std::size_t nSize =
        strIndex.find(" " + std::to_string(ReadFile(Mirror() / PatchOf("data/big.bin")).size()) + " ");
    ASSERT_NE(nSize, std::string::npos);
    strIndex.insert(nSize + 1, "1"); // a larger size for the big file's patch
    WriteFile(Mirror() / "patchindex.dat", strIndex);

    UpdateToTheLaterRelease();
    EXPECT_TRUE(m_pServer->Logged("/mirror/patchindex.dat "));
    EXPECT_FALSE(Fetched(PatchOf("data/world.bin")));
    EXPECT_FALSE(Fetched(PatchOf("data/big.bin")));
    EXPECT_TRUE(Fetched("data/world.bin.pack"));
    EXPECT_TRUE(Fetched("data/big.bin.pack"));
}

TEST_F(PatchUpdateTest, ASignedReleaseWithItsOwnIndexUsesThePatches)
{
    TempDir keys;
    CReleasePublicKey publicKey;
    std::string strError;
    ASSERT_TRUE(GenerateReleaseKey(keys / "release.key", publicKey, strError)) << strError;
    Publish({"-sign:" + (keys / "release.key").string()});
    WriteFile(Install() / "updater.ini", "release_key=" + ToHex(publicKey.bytes.data(), publicKey.bytes.size()) + "\n");
    UpdateToTheLaterRelease();
    EXPECT_TRUE(Fetched(PatchOf("data/world.bin")));
    EXPECT_FALSE(Fetched("data/world.bin.pack"));
}

// Release 3 differs from release 2 only by two swapped 4 KiB blocks of data\world.bin: the same checksum and
// size. A pack run without the earlier release drops the 1 -> 2 patch of that file (it would make release 2's
// bytes) and keeps the other, and a player on release 1 ends with release 3's bytes.
TEST_F(PatchUpdateTest, AKeptPatchIsDroppedWhenItsFileChangedWithoutItsChecksum)
{
    Publish();
    std::string strThird = LaterClient().at("data/world.bin");
    std::swap_ranges(strThird.begin() + 4096, strThird.begin() + 8192, strThird.begin() + 65536);
    ASSERT_NE(strThird, LaterClient().at("data/world.bin"));
    ASSERT_EQ(ReferenceSum(strThird), ReferenceSum(LaterClient().at("data/world.bin")));
    WriteFile(Mirror() / "data/world.bin", strThird);
    const ProgramResult pack = RunProgram(Mirror(), {"-console", "-pack", "-delete"});
    ASSERT_EQ(pack.nStatus, 0) << pack.strOut << pack.strErr;
    std::string strWhy;
    const std::optional<PatchIndex> index = ReadPatchIndex(ReadFile(Mirror() / "patchindex.dat"), strWhy);
    ASSERT_TRUE(index) << strWhy;
    EXPECT_EQ(index->count("data\\world.bin"), 0u);
    EXPECT_EQ(index->count("data\\big.bin"), 1u) << "a patch that still holds stays";

    const ProgramResult result = RunProgram(Install(), {"-console", "-mirror:" + m_pServer->Host() + "/mirror"});
    EXPECT_EQ(result.nStatus, 0) << result.strOut << result.strErr;
    ClientFileMap expected = LaterClient();
    expected["data/world.bin"] = strThird;
    EXPECT_TRUE(ClientFiles(Install()) == expected);
    EXPECT_TRUE(ReadFile(Install() / "data/world.bin") == strThird);
    m_pServer->WaitForAccessLog([](const std::string& strLog)
                                { return strLog.find("added.txt") != std::string::npos; });
    EXPECT_FALSE(Fetched(PatchOf("data/world.bin")));
    EXPECT_TRUE(Fetched("data/world.bin.pack"));
    EXPECT_TRUE(Fetched(PatchOf("data/big.bin")));
}

// A patch of over 1 MiB arrives into a local file, which a run killed once its first MiB is there (when the
// transfer records what it began under) leaves for the next start to continue.
TEST_F(PatchUpdateTest, APatchCutShortByAKillIsContinuedByTheNextStart)
{
    Publish();
    const auto partialPatch = [this]
    {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(Install(), ec))
        {
            if (entry.path().extension() == ".zpatch" && entry.file_size(ec) > (1u << 20) + (16u << 10))
            {
                return true;
            }
        }
        return false;
    };
    {
        CProgram program(Install(), {"-console", "-rate:128", "-mirror:" + m_pServer->Host() + "/mirror"});
        ASSERT_TRUE(WaitUntil(partialPatch)) << program.Out();
        program.Signal(SIGKILL);
        program.Wait();
    }
    ASSERT_TRUE(partialPatch());
    UpdateToTheLaterRelease();
    const std::string strLog = m_pServer->AccessLog();
    EXPECT_NE(strLog.find("GET /mirror/" + PatchOf("data/big.bin") + " HTTP/1.1 \"bytes="), std::string::npos)
        << strLog;
    EXPECT_FALSE(Fetched("data/big.bin.pack"));
}

} // namespace
