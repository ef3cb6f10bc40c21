// A run killed outright (SIGKILL) at any moment leaves every client file whole, old or new, and the next run
// heals the install: the real program against a real nginx, killed at fixed points of an update and of a pack
// run, and, with KILL_ROUNDS set (scripts/kill_soak.sh), at random moments.

#include "update/local_archive.h"
#include "update/run/worker.h"

#include "support/nginx_server.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace
{

using Files = std::map<std::string, std::string>;

// The current client and an older install of it: changed, missing, current and two files of one name in
// two folders. The large file makes downloads and extraction take long enough to be caught midway.
struct Release
{
    Files client;
    Files old;
};

Release MakeRelease()
{
    Release r;
    r.client["Kelvorn.ini"] = "[game]\nname=Kelvorn\nversion=2\n";
    r.client["data/big.bin"] = RandomBytes(24 << 20, 1);
    r.client["data/a/readme.txt"] = "readme of a, version 2\n";
    r.client["data/b/readme.txt"] = "readme of b, version 2\n";
    r.client["empty.txt"] = "";
    r.client["system/kelvorn.exe"] = RandomBytes(300000, 2);
    for (int i = 0; i < 30; ++i)
    {
        r.client["small/f" + std::to_string(i) + ".txt"] = "small file " + std::to_string(i) + ", version 2\n";
    }
    r.old = r.client;
    r.old["Kelvorn.ini"] = "[game]\nname=Kelvorn\nversion=1\n";
    r.old["data/big.bin"] = RandomBytes(24 << 20, 3);
    r.old["data/a/readme.txt"] = "readme of a, version 1\n";
    r.old.erase("data/b/readme.txt");
    r.old.erase("empty.txt");
    for (int i = 0; i < 30; i += 2)
    {
        r.old["small/f" + std::to_string(i) + ".txt"] = "small file " + std::to_string(i) + ", version 1\n";
    }
    return r;
}

void WriteFiles(const fs::path& folder, const Files& files)
{
    for (const auto& [strPath, strBytes] : files)
    {
        WriteFile(folder / strPath, strBytes);
    }
}

// Every client file is its old or its new content, or absent when the old install did not have it.
void ExpectWholeFiles(const fs::path& install, const Release& release, const std::string& strWhere)
{
    const Files now = ClientFilesIn(install);
    for (const auto& [strPath, strNew] : release.client)
    {
        const auto itNow = now.find(strPath);
        const auto itOld = release.old.find(strPath);
        if (itNow == now.end())
        {
            EXPECT_EQ(itOld, release.old.end()) << strWhere << ": " << strPath << " went missing";
            continue;
        }
        const bool bOld = itOld != release.old.end() && itNow->second == itOld->second;
        EXPECT_TRUE(bOld || itNow->second == strNew)
            << strWhere << ": " << strPath << " is neither old nor new (" << itNow->second.size() << " bytes)";
    }
    for (const auto& [strPath, strBytes] : now)
    {
        EXPECT_TRUE(release.client.count(strPath) != 0) << strWhere << ": stray file " << strPath;
    }
}

// The paths that one side lacks or holds with other bytes, one a line.
std::string DifferingPaths(const Files& a, const Files& b)
{
    std::string strPaths;
    for (const auto& [strPath, strBytes] : a)
    {
        const auto it = b.find(strPath);
        if (it == b.end() || it->second != strBytes)
        {
            strPaths += strPath + "\n";
        }
    }
    for (const auto& [strPath, strBytes] : b)
    {
        if (a.count(strPath) == 0)
        {
            strPaths += strPath + " (missing)\n";
        }
    }
    return strPaths;
}

// A file below folder whose name holds strPart and ends in strSuffix, with more than 0 and fewer than nBelow
// bytes.
bool HasPartialFile(const fs::path& folder, const std::string& strPart, const std::string& strSuffix, uint64_t nBelow)
{
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
    {
        const std::string strName = it->path().filename().string();
        if (strName.find(strPart) == std::string::npos || !strName.ends_with(strSuffix))
        {
            continue;
        }
        std::error_code ecSize;
        const uint64_t nSize = fs::file_size(it->path(), ecSize);
        if (!ecSize && nSize > 0 && nSize < nBelow)
        {
            return true;
        }
    }
    return false;
}

bool OutputHas(const CProgram& program, const std::string& strLine)
{
    return program.Out().find(strLine + "\n") != std::string::npos;
}

class KillTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_release = MakeRelease();
        WriteFiles(m_root / "www/mirror", m_release.client);
        const ProgramResult pack = RunProgram(m_root / "www/mirror", {"-console", "-pack", "-delete"});
        ASSERT_EQ(pack.nStatus, 0) << pack.strOut << pack.strErr;
        m_nBigArchive = fs::file_size(m_root / "www/mirror/data/big.bin.pack");
        m_pServer = std::make_unique<NginxServer>(m_root / "www");
        ASSERT_TRUE(m_pServer->IsRunning());
        WriteFiles(Install(), m_release.old);
    }

    fs::path Install() const { return m_root / "install"; }
    std::vector<std::string> UpdateArgs() const { return {"-console", "-mirror:" + m_pServer->Host() + "/mirror"}; }

    // After a kill: whole files; then an uninterrupted run ends with the closing line and the client.
    void ExpectHealed(const std::string& strWhere)
    {
        ExpectWholeFiles(Install(), m_release, strWhere);
        const ProgramResult next = RunProgram(Install(), UpdateArgs());
        EXPECT_EQ(next.nStatus, 0) << strWhere << "\n" << next.strOut << next.strErr;
        ASSERT_FALSE(Lines(next.strOut).empty()) << strWhere;
        EXPECT_EQ(Lines(next.strOut).back(), kClosingLine) << strWhere;
        EXPECT_EQ(DifferingPaths(ClientFilesIn(Install()), m_release.client), "") << strWhere;
        for (const auto& [strPath, strBytes] : TreeContents(Install()))
        {
            EXPECT_FALSE(strPath.ends_with(".pack") || strPath.ends_with(".tmp"))
                << strWhere << ": " << strPath << " left after a complete run";
        }
    }

    TempDir m_root;
    Release m_release;
    uint64_t m_nBigArchive = 0;
    std::unique_ptr<NginxServer> m_pServer;
};

struct KillPoint
{
    const char* pszName;
    // Whether the run has reached the point, given the install folder and the running program.
    std::function<bool(const fs::path& install, const CProgram& program, uint64_t nBigArchive)> reached;
};

void PrintTo(const KillPoint& point, std::ostream* pOut)
{
    *pOut << point.pszName;
}

class KillUpdateTest : public KillTest, public ::testing::WithParamInterface<KillPoint>
{
};

TEST_P(KillUpdateTest, LeavesWholeFilesAndTheNextRunHeals)
{
    CProgram program(Install(), UpdateArgs());
    const bool bKilled = KillWhen(program, [&] { return GetParam().reached(Install(), program, m_nBigArchive); });
    EXPECT_TRUE(bKilled) << "the run ended before " << GetParam().pszName;
    ExpectHealed(std::string("killed ") + GetParam().pszName);
}

INSTANTIATE_TEST_SUITE_P(
    Points, KillUpdateTest,
    ::testing::Values(KillPoint{"after the manifest", [](const fs::path&, const CProgram& p, uint64_t)
                                { return OutputHas(p, "Verifying: Kelvorn.ini"); }},
                      KillPoint{"mid-download", [](const fs::path& install, const CProgram&, uint64_t nBig)
                                { return HasPartialFile(install, "big.bin", ".pack", nBig); }},
                      KillPoint{"mid-extraction", [](const fs::path& install, const CProgram&, uint64_t)
                                { return HasPartialFile(install / "data", ".big.bin.", ".tmp", 24 << 20); }},
                      KillPoint{"between files", [](const fs::path&, const CProgram& p, uint64_t)
                                { return OutputHas(p, "Verifying: small\\f12.txt"); }},
                      KillPoint{"right after the large file's rename",
                                [](const fs::path& install, const CProgram&, uint64_t)
                                {
                                    // The old install's file has its own inode; the new one arrives by rename.
                                    static thread_local std::pair<fs::path, ino_t> first;
                                    struct stat st
                                    {
                                    };
                                    if (::stat((install / "data/big.bin").c_str(), &st) != 0)
                                    {
                                        return false;
                                    }
                                    if (first.first != install)
                                    {
                                        first = {install, st.st_ino};
                                    }
                                    return st.st_ino != first.second;
                                }}),
    [](const ::testing::TestParamInfo<KillPoint>& info)
    {
        std::string strName;
        for (const char* p = info.param.pszName; *p != '\0'; ++p)
        {
            strName.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
        }
        return strName;
    });

struct FinishedCase
{
    const char* pszName;
    int nSignal; // how the run ends right after the large file's archive has arrived whole
};

class KillFinishedArchiveTest : public KillTest, public ::testing::WithParamInterface<FinishedCase>
{
};

// A run killed or stopped once the large file's archive has arrived whole, before the file is in place: the next
// run unpacks that archive without asking for it again, and nginx sent its bytes once in all.
TEST_P(KillFinishedArchiveTest, TheNextRunUnpacksItWithoutFetchingItAgain)
{
    const fs::path archive = Install() / LocalArchiveName("data/big.bin").substr(2);
    {
        CProgram program(Install(), UpdateArgs());
        const bool bEnded = KillWhen(program,
                                     [&]
                                     {
                                         std::error_code ec;
                                         if (fs::file_size(archive, ec) != m_nBigArchive || ec)
                                         {
                                             return false;
                                         }
                                         if (GetParam().nSignal != SIGKILL)
                                         {
                                             program.Signal(GetParam().nSignal);
                                             program.Wait();
                                         }
                                         return true;
                                     });
        ASSERT_TRUE(bEnded) << "the run ended before the archive had arrived";
    }
    ASSERT_EQ(ReadFile(Install() / "data/big.bin"), m_release.old.at("data/big.bin"))
        << "the file was in place before the run ended: the archive's keeping was not tried";
    ASSERT_TRUE(fs::exists(archive));
    ExpectHealed(GetParam().pszName);
    const std::string strRequest = "GET /mirror/data/big.bin.pack";
    EXPECT_EQ(m_pServer->WaitForBodyBytesSent(strRequest), m_nBigArchive);
    // Both runs have ended: a request of either is logged within moments.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string strLog = m_pServer->AccessLog();
    std::size_t nRequests = 0;
    for (const std::string& strLine : Lines(strLog))
    {
        nRequests += strLine.starts_with(strRequest + " ") ? 1 : 0;
    }
    EXPECT_EQ(nRequests, 1u) << strLog;
}

INSTANTIATE_TEST_SUITE_P(Ends, KillFinishedArchiveTest,
                         ::testing::Values(FinishedCase{"Killed", SIGKILL}, FinishedCase{"Interrupted", SIGINT},
                                           FinishedCase{"Terminated", SIGTERM}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// What a pack run publishes: patch.dat names exactly the client's files, and every archive it names unpacks to
// its file's bytes.
void ExpectPublished(const fs::path& folder, const Files& client, const std::string& strWhere)
{
    const std::string strManifest = ReadFile(folder / "patch.dat");
    std::set<std::string> listed;
    for (const std::string& strLine : Lines(strManifest))
    {
        const std::size_t nSpace = strLine.find_first_of(" \t");
        ASSERT_NE(nSpace, std::string::npos) << strWhere << ": " << strLine;
        std::string strPath = strLine.substr(nSpace + 1);
        std::replace(strPath.begin(), strPath.end(), '\\', '/');
        listed.insert(strPath);
    }
    std::set<std::string> expected;
    for (const auto& [strPath, strBytes] : client)
    {
        expected.insert(strPath);
    }
    EXPECT_EQ(listed, expected) << strWhere;
    for (const std::string& strPath : expected)
    {
        const fs::path archive = folder / (strPath + ".pack");
        std::string strOut;
        EXPECT_EQ(RunTool("unzip -p '" + archive.string() + "' > '" + (folder / "unpacked").string() + "'", &strOut), 0)
            << strWhere << ": " << strPath << " " << strOut;
        EXPECT_TRUE(ReadFile(folder / "unpacked") == client.at(strPath)) << strWhere << ": " << strPath;
    }
    fs::remove(folder / "unpacked");
}

class KillPackTest : public KillTest, public ::testing::WithParamInterface<KillPoint>
{
};

TEST_P(KillPackTest, LeavesNoPartialArchiveAndTheNextPackPublishesNoLeftover)
{
    const fs::path folder = m_root / "publish";
    WriteFiles(folder, m_release.client);
    {
        CProgram program(folder, {"-console", "-pack"});
        EXPECT_TRUE(KillWhen(program, [&] { return GetParam().reached(folder, program, m_nBigArchive); }))
            << "the run ended before " << GetParam().pszName;
    }
    // Every archive that is there is complete; no source was touched.
    for (const auto& [strPath, strBytes] : TreeContents(folder))
    {
        if (strPath.ends_with(".pack"))
        {
            EXPECT_EQ(RunTool("unzip -tq '" + (folder / strPath).string() + "' >/dev/null 2>&1"), 0)
                << strPath << " is not a whole archive";
        }
    }
    EXPECT_TRUE(ClientFilesIn(folder) == m_release.client);

    const ProgramResult again = RunProgram(folder, {"-console", "-pack"});
    ASSERT_EQ(again.nStatus, 0) << again.strOut << again.strErr;
    ExpectPublished(folder, m_release.client, std::string("killed ") + GetParam().pszName);
}

INSTANTIATE_TEST_SUITE_P(
    Points, KillPackTest,
    ::testing::Values(KillPoint{"mid-archive", [](const fs::path& folder, const CProgram&, uint64_t)
                                { return HasPartialFile(folder / "data", ".big.bin.pack.", ".tmp", 24 << 20); }},
                      KillPoint{"between files", [](const fs::path&, const CProgram& p, uint64_t)
                                { return OutputHas(p, "Packing: small\\f12.txt"); }}),
    [](const ::testing::TestParamInfo<KillPoint>& info)
    { return info.param.pszName[0] == 'm' ? std::string("mid_archive") : std::string("between_files"); });

// A -pack -delete killed while it removes the packed sources (at once when the first one is gone) leaves every
// archive and the manifest; run again, it lists every file again, those whose source is gone as their archive
// holds them, and finishes the removal.
TEST(KillPackDeleteTest, AKillWhileSourcesAreRemovedHealsWhenRunAgain)
{
    TempDir root;
    const fs::path folder = root / "client";
    Files client;
    for (int i = 0; i < 300; ++i)
    {
        client["d" + std::to_string(i % 6) + "/file " + std::to_string(i) + ".txt"] = "file " + std::to_string(i);
    }
    WriteFiles(folder, client);
    const auto sourcesLeft = [&]
    {
        std::size_t nLeft = 0;
        std::error_code ec;
        for (int i = 0; i < 6; ++i)
        {
            for (const auto& entry : fs::directory_iterator(folder / ("d" + std::to_string(i)), ec))
            {
                nLeft += entry.path().extension() == ".txt" ? 1 : 0;
            }
        }
        return nLeft;
    };
    {
        CProgram program(folder, {"-console", "-pack", "-delete"});
        // No sleep: the removals take a few milliseconds.
        while (sourcesLeft() == client.size() && program.IsRunning())
        {
        }
        program.Signal(SIGKILL);
        program.Wait();
    }
    const std::size_t nLeft = sourcesLeft();
    std::printf("killed with %zu of %zu sources not yet removed\n", nLeft, client.size());
    EXPECT_LT(nLeft, client.size()) << "the removals had begun";
    ASSERT_TRUE(fs::exists(folder / "patch.dat"));

    const ProgramResult again = RunProgram(folder, {"-console", "-pack", "-delete"});
    ASSERT_EQ(again.nStatus, 0) << again.strOut << again.strErr;
    ExpectPublished(folder, client, "healed");
    EXPECT_EQ(sourcesLeft(), 0u);
}

// A release with a patch from the earlier one: a kill while the patch is applied leaves the earlier file whole,
// and the next run patches it again.
TEST(KillPatchTest, AKillWhileAPatchIsAppliedHealsWhenRunAgain)
{
    TempDir root;
    const std::string strEarlier = RandomBytes(16 << 20, 41);
    std::string strLater = strEarlier;
    strLater.insert(8 << 20, "sixteen bytes in");
    WriteFiles(root / "www/v1", {{"data/big.bin", strEarlier}});
    ASSERT_EQ(RunProgram(root / "www/v1", {"-console", "-pack", "-delete"}).nStatus, 0);
    WriteFiles(root / "www/mirror", {{"data/big.bin", strLater}});
    const ProgramResult pack =
        RunProgram(root / "www/mirror", {"-console", "-pack", "-delete", "-previous:" + (root / "www/v1").string()});
    ASSERT_EQ(pack.nStatus, 0) << pack.strOut << pack.strErr;
    ASSERT_TRUE(fs::exists(root / "www/mirror/patchindex.dat"));
    NginxServer server(root / "www");
    WriteFiles(root / "install", {{"data/big.bin", strEarlier}});
    const std::vector<std::string> args = {"-console", "-mirror:" + server.Host() + "/mirror"};
    {
        CProgram program(root / "install", args);
        EXPECT_TRUE(
            KillWhen(program, [&] { return HasPartialFile(root / "install/data", ".big.bin.", ".tmp", 16 << 20); }))
            << "the run ended before the patch was applied";
    }
    EXPECT_TRUE(ReadFile(root / "install/data/big.bin") == strEarlier);
    const ProgramResult next = RunProgram(root / "install", args);
    EXPECT_EQ(next.nStatus, 0) << next.strOut << next.strErr;
    EXPECT_NE(next.strOut.find("Patching: data\\big.bin\n"), std::string::npos) << next.strOut;
    EXPECT_TRUE(ReadFile(root / "install/data/big.bin") == strLater);
    EXPECT_FALSE(server.Logged("big.bin.pack "));
    for (const auto& [strPath, strBytes] : TreeContents(root / "install"))
    {
        EXPECT_FALSE(strPath.ends_with(".zpatch") || strPath.ends_with(".tmp"))
            << strPath << " left after a complete run";
    }
}

// scripts/kill_soak.sh: KILL_ROUNDS updates, each killed after a random time and checked, then healed.
TEST_F(KillTest, DISABLED_RandomKillsHeal)
{
    const char* pszRounds = std::getenv("KILL_ROUNDS");
    const int nRounds = pszRounds != nullptr ? std::atoi(pszRounds) : 20;
    const char* pszSeed = std::getenv("KILL_SEED");
    std::mt19937 random(pszSeed != nullptr ? static_cast<unsigned>(std::atoi(pszSeed)) : std::random_device{}());
    // Kill moments spread over the length of a whole run, timed once here.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunProgram(Install(), UpdateArgs()).nStatus, 0);
    const int nRunMs = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    int nKilled = 0;
    for (int nRound = 0; nRound < nRounds; ++nRound)
    {
        fs::remove_all(Install());
        WriteFiles(Install(), m_release.old);
        const int nDelayMs = std::uniform_int_distribution<int>(0, std::max(nRunMs, 1))(random);
        CProgram program(Install(), UpdateArgs());
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(nDelayMs);
        const bool bKilled = KillWhen(program, [&] { return std::chrono::steady_clock::now() >= until; });
        nKilled += bKilled ? 1 : 0;
        ExpectHealed("round " + std::to_string(nRound) + ", killed after " + std::to_string(nDelayMs) + " ms");
        if (HasFailure())
        {
            break;
        }
    }
    std::printf("kill soak: %d rounds over a %d ms run, %d killed mid-run, all healed: %s\n", nRounds, nRunMs, nKilled,
                HasFailure() ? "no" : "yes");
}

} // namespace
