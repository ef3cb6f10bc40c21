// An install kept current by the updater and indexed, served by nginx: whatever happens to a file afterwards, the
// next run finds it and fetches it again; what the index vouches for is not read at all.
#include "update/install_index.h"
#include "update/update_worker.h"

#include "update/files/program_files.h"

#include "support/nginx_server.h"
#include "support/program.h"
#include "support/published_client.h"
#include "support/recording_view.h"
#include "support/scoped_mount.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

constexpr const char* kTarget = "data/target.bin";
constexpr const char* kTargetLine = "Downloading: data\\target.bin";

// The bytes this process has read so far through read calls, files and sockets alike.
uint64_t ReadBytesSoFar()
{
    std::ifstream in("/proc/self/io");
    std::string strKey;
    uint64_t nValue = 0;
    while (in >> strKey >> nValue)
    {
        if (strKey == "rchar:")
        {
            return nValue;
        }
    }
    return 0;
}

struct CRunResult
{
    bool bOk = false;
    std::vector<std::string> statuses;
    uint64_t nReadBytes = 0;
};

CRunResult Update(const fs::path& install, const std::string& strMirror, bool bFullVerify = false)
{
    CRecordingView view({strMirror}, 0);
    CUpdateWorker worker;
    worker.SetFullVerify(bFullVerify);
    ScopedCurrentDir cd(install);
    worker.SetMainWindow(&view);
    const uint64_t nBefore = ReadBytesSoFar();
    CRunResult result;
    result.bOk = worker.Run();
    result.nReadBytes = ReadBytesSoFar() - nBefore;
    result.statuses = view.Statuses();
    return result;
}

std::size_t Downloads(const std::vector<std::string>& statuses)
{
    return static_cast<std::size_t>(std::count_if(statuses.begin(), statuses.end(),
                                                  [](const std::string& s) { return s.starts_with("Downloading: "); }));
}

// Bytes of the same length as strOriginal, every one of them different.
std::string SameSizeOther(const std::string& strOriginal)
{
    std::string strOther = strOriginal;
    for (char& c : strOther)
    {
        c = static_cast<char>(c ^ 0x5A);
    }
    return strOther;
}

// Rewrites a file in place (same inode), without truncating it.
void RewriteInPlace(const fs::path& path, const std::string& strBytes)
{
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
}

std::string TouchTime(const fs::path& path)
{
    const CIndexStat stat = *StatForIndex(path);
    return "@" + std::to_string(stat.nModifiedNs / 1000000000) + "." +
           std::to_string(1000000000 + stat.nModifiedNs % 1000000000).substr(1);
}

// The index of install as the program reads it.
CIndexContent ReadIndex(const fs::path& install)
{
    CIndexContent content;
    EXPECT_EQ(LoadIndexFile(install / kInstallIndexFileName, *StatForIndex(install), content), EIndexLoad::Loaded);
    return content;
}

// An index that vouches for the target as it is now with the checksum the manifest lists: a run that used any of
// it would take the changed target as current.
CIndexContent ForgedIndex(const fs::path& install)
{
    CIndexContent content = ReadIndex(install);
    for (CIndexEntry& entry : content.entries)
    {
        if (entry.strPath == "data\\target.bin")
        {
            entry.stat = *StatForIndex(install / kTarget);
            entry.nRecordedNs = entry.stat.nChangedNs + 60'000'000'000;
            EXPECT_TRUE(IsTrusted(entry, *StatForIndex(install / kTarget)));
        }
    }
    return content;
}

struct CChange
{
    const char* pszName;
    // Changes the indexed install; the target is what it changes unless it says otherwise.
    std::function<void(const fs::path& install, const std::string& strTarget, const fs::path& elsewhere)> change;
    bool bNewRelease = false; // the next run goes to a mirror whose release lists another target
};

class InstallIndexUpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_client = {
            {kTarget, RandomBytes(100000, 1)},
            {"big.bin", RandomBytes(4 << 20, 2)},
            {"docs/readme.txt", "read me\n"},
        };
        ASSERT_TRUE(PublishClient(m_temp / "www/mirror", m_client));
        m_newClient = m_client;
        m_newClient[kTarget] = RandomBytes(100000, 3);
        ASSERT_TRUE(PublishClient(m_temp / "www/newer", m_newClient));
    }

    // Installs fresh into each folder, then, once every file's times are clearly older than the moment the next
    // run records them, runs again so that each index vouches for every file.
    void MakeIndexedInstalls(const std::vector<fs::path>& installs)
    {
        for (const fs::path& install : installs)
        {
            fs::create_directories(install);
            ASSERT_TRUE(Update(install, Mirror()).bOk);
        }
        std::this_thread::sleep_for(std::chrono::nanoseconds(kRacyMarginNs) + std::chrono::milliseconds(200));
        for (const fs::path& install : installs)
        {
            const CRunResult again = Update(install, Mirror());
            ASSERT_TRUE(again.bOk);
            ASSERT_EQ(Downloads(again.statuses), 0u);
            ASSERT_EQ(ClientFiles(install), m_client);
        }
    }

    std::string Mirror() const { return m_server.Host() + "/mirror"; }

    TempDir m_temp;
    ClientFileMap m_client;
    ClientFileMap m_newClient;
    NginxServer m_server{m_temp / "www"};
};

} // namespace

TEST_F(InstallIndexUpdateTest, ACurrentIndexedInstallIsCheckedWithoutReadingItsFiles)
{
    const fs::path install = m_temp / "install";
    MakeIndexedInstalls({install});
    const std::string strIndex = ReadFile(install / kInstallIndexFileName);
    const CRunResult quick = Update(install, Mirror());
    ASSERT_TRUE(quick.bOk);
    // The same lines as ever: the update information, each file verified, the closing line.
    EXPECT_EQ(quick.statuses,
              (std::vector<std::string>{"Downloading update information", "Verifying: big.bin",
                                        "Verifying: data\\target.bin", "Verifying: docs\\readme.txt", kClosingLine}));
    EXPECT_LT(quick.nReadBytes, 1u << 20); // the manifest and the index, not 4 MiB of files
    EXPECT_EQ(ReadFile(install / kInstallIndexFileName), strIndex);

    // Asked for, every file is read, and the index is rebuilt.
    const CRunResult full = Update(install, Mirror(), true);
    ASSERT_TRUE(full.bOk);
    EXPECT_EQ(full.statuses, quick.statuses);
    EXPECT_GE(full.nReadBytes, uint64_t{4 << 20});
    EXPECT_NE(ReadFile(install / kInstallIndexFileName), strIndex); // recorded afresh
}

// Each change to a file of a current, indexed install is found and healed by the next run.
TEST_F(InstallIndexUpdateTest, EveryKindOfChangeIsFoundAndHealed)
{
    const auto rewriteSameSize = [](const fs::path& install, const std::string& strTarget, const fs::path&)
    { RewriteInPlace(install / kTarget, SameSizeOther(strTarget)); };
    const CChange changes[] = {
        {"same size rewritten at once", rewriteSameSize},
        {"mtime restored with touch -d",
         [](const fs::path& install, const std::string& strTarget, const fs::path&)
         {
             const std::string strTime = TouchTime(install / kTarget);
             RewriteInPlace(install / kTarget, SameSizeOther(strTarget));
             ASSERT_EQ(RunTool("touch -d '" + strTime + "' '" + (install / kTarget).string() + "'"), 0);
             ASSERT_EQ(TouchTime(install / kTarget), strTime);
         }},
        {"replaced through a rename",
         [](const fs::path& install, const std::string& strTarget, const fs::path&)
         {
             WriteFile(install / "data/new.tmp", SameSizeOther(strTarget));
             ASSERT_EQ(RunTool("touch -r '" + (install / kTarget).string() + "' '" +
                               (install / "data/new.tmp").string() + "'"),
                       0);
             fs::rename(install / "data/new.tmp", install / kTarget);
         }},
        {"truncated and rewritten to the old length",
         [](const fs::path& install, const std::string& strTarget, const fs::path&)
         {
             const std::string strTime = TouchTime(install / kTarget);
             fs::resize_file(install / kTarget, 0);
             RewriteInPlace(install / kTarget, SameSizeOther(strTarget));
             ASSERT_EQ(RunTool("touch -d '" + strTime + "' '" + (install / kTarget).string() + "'"), 0);
         }},
        {"written through a memory mapping",
         [](const fs::path& install, const std::string&, const fs::path&)
         {
             const int fd = ::open((install / kTarget).c_str(), O_RDWR);
             ASSERT_GE(fd, 0);
             void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
             ASSERT_NE(p, MAP_FAILED);
             static_cast<unsigned char*>(p)[100] ^= 0xFF;
             ASSERT_EQ(::msync(p, 4096, MS_SYNC), 0);
             ::munmap(p, 4096);
             ::close(fd);
         }},
        {"copied over with its times preserved (cp -p)",
         [](const fs::path& install, const std::string& strTarget, const fs::path& elsewhere)
         {
             WriteFile(elsewhere / "other.bin", SameSizeOther(strTarget));
             ASSERT_EQ(RunTool("touch -r '" + (install / kTarget).string() + "' '" +
                               (elsewhere / "other.bin").string() + "'"),
                       0);
             ASSERT_EQ(
                 RunTool("cp -p '" + (elsewhere / "other.bin").string() + "' '" + (install / kTarget).string() + "'"),
                 0);
         }},
        {"deleted",
         [](const fs::path& install, const std::string&, const fs::path&) { fs::remove(install / kTarget); }},
        {"index damaged",
         [&](const fs::path& install, const std::string& strTarget, const fs::path& elsewhere)
         {
             rewriteSameSize(install, strTarget, elsewhere);
             // Every entry but one as it should be, and that one damaged: nothing of the index may be used.
             std::string strText = FormatIndex(ForgedIndex(install));
             const std::size_t nBig = strText.find("big.bin");
             ASSERT_NE(nBig, std::string::npos);
             strText[nBig] = 'B';
             WriteFile(install / kInstallIndexFileName, strText);
         }},
        {"index from another folder",
         [&](const fs::path& install, const std::string& strTarget, const fs::path& elsewhere)
         {
             rewriteSameSize(install, strTarget, elsewhere);
             CIndexContent forged = ForgedIndex(install);
             const CIndexStat other = *StatForIndex(elsewhere);
             forged.nFolderDevice = other.nDevice;
             forged.nFolderInode = other.nInode;
             WriteFile(install / kInstallIndexFileName, FormatIndex(forged));
         }},
        {"index older than the manifest's files", [](const fs::path&, const std::string&, const fs::path&) {}, true},
    };
    std::vector<fs::path> installs;
    for (std::size_t i = 0; i < std::size(changes); ++i)
    {
        installs.push_back(m_temp / ("install" + std::to_string(i)));
    }
    MakeIndexedInstalls(installs);

    for (std::size_t i = 0; i < std::size(changes); ++i)
    {
        const CChange& c = changes[i];
        const fs::path elsewhere = m_temp / ("elsewhere" + std::to_string(i));
        fs::create_directories(elsewhere);
        c.change(installs[i], m_client[kTarget], elsewhere);
        const ClientFileMap& wanted = c.bNewRelease ? m_newClient : m_client;
        const CRunResult healed = Update(installs[i], m_server.Host() + (c.bNewRelease ? "/newer" : "/mirror"));
        EXPECT_TRUE(healed.bOk) << c.pszName << ::testing::PrintToString(healed.statuses);
        EXPECT_NE(std::find(healed.statuses.begin(), healed.statuses.end(), kTargetLine), healed.statuses.end())
            << c.pszName << ::testing::PrintToString(healed.statuses);
        EXPECT_EQ(Downloads(healed.statuses), 1u) << c.pszName << ::testing::PrintToString(healed.statuses);
        EXPECT_EQ(ClientFiles(installs[i]), wanted) << c.pszName;
        EXPECT_EQ(healed.statuses.back(), kClosingLine) << c.pszName;
    }
}

// On a file system that keeps times in whole seconds, a file rewritten in the very second its entry was recorded
// has the size, times and identity the entry holds: only the rule that such an entry is never trusted finds it.
TEST_F(InstallIndexUpdateTest, AFileRewrittenInTheSecondItsEntryWasRecordedIsFoundOnACoarseClock)
{
    const ScopedSecondsFs coarse(m_temp / "coarse.img", m_temp / "coarse");
    if (!coarse.IsMounted())
    {
        GTEST_SKIP() << coarse.Error();
    }
    const fs::path install = m_temp / "coarse/install";
    bool bSameStat = false;
    for (int nTry = 0; nTry < 5 && !bSameStat; ++nTry)
    {
        fs::remove_all(install);
        for (const auto& [strPath, strContent] : m_client)
        {
            WriteFile(install / strPath, strContent); // the player's copy, current
        }
        // Early in a second, so that the file, its entry and the change all fall in it (file times come from a
        // clock that may lag the wall clock by a tick).
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        std::this_thread::sleep_for(std::chrono::seconds(1) - (now % std::chrono::seconds(1)) +
                                    std::chrono::milliseconds(40));
        WriteFile(install / kTarget, m_client[kTarget]);
        const CIndexStat written = *StatForIndex(install / kTarget);
        ASSERT_TRUE(Update(install, Mirror()).bOk);
        RewriteInPlace(install / kTarget, SameSizeOther(m_client[kTarget]));
        bSameStat = *StatForIndex(install / kTarget) == written;
    }
    ASSERT_TRUE(bSameStat) << "the rewrite never fell in the second its entry was recorded";
    ASSERT_EQ(ReadFile(install / kTarget), SameSizeOther(m_client[kTarget]));

    const CRunResult healed = Update(install, Mirror());
    ASSERT_TRUE(healed.bOk);
    EXPECT_NE(std::find(healed.statuses.begin(), healed.statuses.end(), kTargetLine), healed.statuses.end())
        << ::testing::PrintToString(healed.statuses);
    EXPECT_EQ(ClientFiles(install), m_client);
}

// A file a new release no longer lists goes when this program installed it and nobody changed it since, and its
// folder with it when the program made that; a file the player changed or made stays, as does the player's folder.
TEST_F(InstallIndexUpdateTest, AFileANewReleaseDropsIsRemovedOnlyWhenInstalledByTheUpdaterAndUnchanged)
{
    const ClientFileMap first = {
        {"a.txt", "stays listed\n"},
        {"made/only.bin", "in a folder the updater makes\n"},
        {"old/gone.bin", "dropped, unchanged\n"},
        {"old/changed.bin", "dropped, then changed by the player\n"},
        {"players/ours.bin", "dropped, in the player's folder\n"},
        {"placed.bin", "dropped, but the player put it there\n"},
    };
    ASSERT_TRUE(PublishClient(m_temp / "www/first", first));
    ASSERT_TRUE(PublishClient(m_temp / "www/second", {{"a.txt", "stays listed\n"}}));
    const fs::path install = m_temp / "drop";
    WriteFile(install / "players/notes.txt", "the player's own\n");
    WriteFile(install / "placed.bin", first.at("placed.bin"));
    WriteFile(install / "mine.txt", "never listed\n");
    const CRunResult installed = Update(install, m_server.Host() + "/first");
    ASSERT_TRUE(installed.bOk) << ::testing::PrintToString(installed.statuses);
    ASSERT_EQ(Downloads(installed.statuses), 5u);
    WriteFile(install / "old/changed.bin", "the player's edit\n");

    const CRunResult next = Update(install, m_server.Host() + "/second");
    ASSERT_TRUE(next.bOk) << ::testing::PrintToString(next.statuses);
    EXPECT_EQ(next.statuses, (std::vector<std::string>{"Downloading update information", "Verifying: a.txt",
                                                       "Removing: made\\only.bin", "Removing: old\\gone.bin",
                                                       "Removing: players\\ours.bin", kClosingLine}));
    EXPECT_EQ(ClientFiles(install), (ClientFileMap{{"a.txt", "stays listed\n"},
                                                   {"mine.txt", "never listed\n"},
                                                   {"old/changed.bin", "the player's edit\n"},
                                                   {"placed.bin", first.at("placed.bin")},
                                                   {"players/notes.txt", "the player's own\n"}}));
    EXPECT_FALSE(fs::exists(install / "made"));
    // What stays is no longer listed, so a later run removes nothing more.
    const CRunResult again = Update(install, m_server.Host() + "/second");
    EXPECT_EQ(again.statuses,
              (std::vector<std::string>{"Downloading update information", "Verifying: a.txt", kClosingLine}));
}

// The files a run put in place before it failed, or before it was killed, are the program's as surely as those of
// a run that succeeded: a release that drops them removes them (their folders too), unless the player changed
// them since. The killed run is the program itself, killed outright while a large archive trickles in (nginx's
// /slow/ location) after its first batch of files went in place.
TEST_F(InstallIndexUpdateTest, FilesOfARunThatFailedOrWasKilledAreRemovedWhenDropped)
{
    ClientFileMap first = {{"a.txt", "stays listed\n"}};
    for (int i = 0; i < 300; ++i)
    {
        first["batch/f" + std::to_string(1000 + i) + ".txt"] = "file " + std::to_string(i) + "\n";
    }
    first["zz/big.bin"] = RandomBytes(8 << 20, 5);
    ASSERT_TRUE(PublishClient(m_temp / "www/slow", first));
    ASSERT_TRUE(PublishClient(m_temp / "www/second", {{"a.txt", "stays listed\n"}}));
    const std::string strSecond = m_server.Host() + "/second";
    const auto batchFiles = [](const fs::path& install)
    {
        std::size_t nFiles = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(install / "batch", ec))
        {
            nFiles += entry.path().extension() == ".txt" ? 1 : 0;
        }
        return nFiles;
    };

    for (const bool bKill : {false, true})
    {
        SCOPED_TRACE(bKill ? "killed" : "failed");
        const fs::path install = m_temp / (bKill ? "killed" : "failed");
        fs::create_directories(install);
        WriteFile(install / "batch/mine.txt", "the player's own\n");
        if (bKill)
        {
            CProgram run(install, {"-console", "-mirror:" + m_server.Host() + "/slow"});
            const auto partial = [&]
            {
                std::error_code ec;
                for (const auto& entry : fs::directory_iterator(install, ec))
                {
                    if (entry.path().filename().string().starts_with("big.bin.") &&
                        entry.path().extension() == ".pack" && entry.file_size(ec) > (1u << 20))
                    {
                        return true;
                    }
                }
                return false;
            };
            ASSERT_TRUE(WaitUntil([&] { return partial() || !run.IsRunning(); }, 60000));
            ASSERT_TRUE(run.IsRunning()) << run.Out();
            run.Signal(SIGKILL);
            run.Wait();
        }
        else
        {
            // The large file's archive is missing: the run ends with its error line after the others went in place.
            fs::rename(m_temp / "www/slow/zz/big.bin.pack", m_temp / "big.bin.pack");
            const CRunResult failed = Update(install, m_server.Host() + "/slow");
            fs::rename(m_temp / "big.bin.pack", m_temp / "www/slow/zz/big.bin.pack");
            ASSERT_FALSE(failed.bOk);
            ASSERT_EQ(failed.statuses.back(), "Error downloading: zz\\big.bin");
            ASSERT_FALSE(fs::exists(install / kInstallIndexFileName)) << "no index: the run did not succeed";
        }
        const std::size_t nInPlace = batchFiles(install) - 1;
        ASSERT_GE(nInPlace, 2u) << "a batch went in place";
        WriteFile(install / "batch/f1000.txt", "changed by the player\n");

        const CRunResult next = Update(install, strSecond);
        ASSERT_TRUE(next.bOk) << ::testing::PrintToString(next.statuses);
        const std::size_t nRemoved = static_cast<std::size_t>(
            std::count_if(next.statuses.begin(), next.statuses.end(),
                          [](const std::string& s) { return s.starts_with("Removing: batch\\f"); }));
        EXPECT_EQ(nRemoved, nInPlace - 1);
        EXPECT_EQ(std::count(next.statuses.begin(), next.statuses.end(), "Removing: batch\\f1000.txt"), 0);
        // What arrived of the large archive is the download's business, not the index's.
        ClientFileMap files = ClientFiles(install);
        std::erase_if(files, [](const auto& file) { return file.first.ends_with(kResumeSideSuffix); });
        EXPECT_EQ(files, (ClientFileMap{{"a.txt", "stays listed\n"},
                                        {"batch/f1000.txt", "changed by the player\n"},
                                        {"batch/mine.txt", "the player's own\n"}}));
        EXPECT_FALSE(fs::exists(install / kInstallJournalFileName)) << "taken into the index";
    }
}

// A folder that refuses the index costs the next start its speed, never the run: the closing line still ends it,
// after a line that says so.
TEST_F(InstallIndexUpdateTest, AnIndexThatCannotBeWrittenIsSaidAndTheRunStillSucceeds)
{
    ScopedTmpfs disk(m_temp / "disk", 64 << 20);
    if (!disk.IsMounted())
    {
        GTEST_SKIP() << disk.Error();
    }
    const fs::path install = m_temp / "disk/install";
    fs::create_directories(install);
    ASSERT_TRUE(Update(install, Mirror()).bOk);
    const std::string strIndex = ReadFile(install / kInstallIndexFileName);
    ASSERT_NE(strIndex, "");
    // A file touched since: the next run reads it, finds it current and records it again, which needs the index
    // written anew.
    ASSERT_EQ(RunTool("touch '" + (install / kTarget).string() + "'"), 0);
    ASSERT_TRUE(disk.SetReadOnly(true)) << disk.Error();
    const CRunResult next = Update(install, Mirror());
    ASSERT_TRUE(disk.SetReadOnly(false)) << disk.Error();
    EXPECT_TRUE(next.bOk);
    ASSERT_GE(next.statuses.size(), 2u);
    EXPECT_EQ(next.statuses.back(), kClosingLine);
    const std::string& strLine = next.statuses[next.statuses.size() - 2];
    EXPECT_TRUE(strLine.starts_with("Not recording the install index (the next start reads every file): ")) << strLine;
    EXPECT_NE(strLine.find("read-only"), std::string::npos) << strLine;
    EXPECT_EQ(ReadFile(install / kInstallIndexFileName), strIndex);
    EXPECT_EQ(ClientFiles(install), m_client);
}
