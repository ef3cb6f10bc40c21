#include "publish/pack_worker.h"
#include "update/sign/release_file.h"
#include "update/sign/release_key.h"
#include "update/sign/sha256.h"

#include "support/published_client.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// Output and exit status of a shell command.
std::pair<int, std::string> Shell(const std::string& strCommand)
{
    std::string strOut;
    FILE* pPipe = ::popen(strCommand.c_str(), "r");
    if (pPipe == nullptr)
    {
        return {-1, {}};
    }
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pPipe)) > 0)
    {
        strOut.append(buffer.data(), n);
    }
    return {::pclose(pPipe), strOut};
}

std::string Slashes(std::string strPath)
{
    std::replace(strPath.begin(), strPath.end(), '\\', '/');
    return strPath;
}

// The lines of a manifest, each with its line feed; they follow the scan's order, which is the file system's.
std::set<std::string> ManifestLines(const fs::path& path)
{
    const std::string strText = ReadFile(path);
    std::set<std::string> lines;
    std::size_t nStart = 0;
    while (nStart < strText.size())
    {
        const std::size_t nEnd = strText.find('\n', nStart);
        const std::size_t nNext = nEnd == std::string::npos ? strText.size() : nEnd + 1;
        lines.insert(strText.substr(nStart, nNext - nStart));
        nStart = nNext;
    }
    return lines;
}

class PackWorkerTest : public ::testing::Test
{
protected:
    fs::path Folder() const { return m_folder.Path(); }

    bool Pack(CRecordingView& view, const std::string& strKeyFile = {}, unsigned nThreads = 0)
    {
        return PackFolder(Folder(), view, strKeyFile, nThreads);
    }

    // Runs a pack with or without delete and returns its status lines.
    std::vector<std::string> PackStatuses(bool bDelete, bool* pResult = nullptr)
    {
        CRecordingView view({}, -1, bDelete);
        const bool bResult = Pack(view);
        if (pResult != nullptr)
        {
            *pResult = bResult;
        }
        return view.Statuses();
    }

    TempDir m_folder;
};

TEST_F(PackWorkerTest, EmptyFolderGivesAnEmptyManifest)
{
    CRecordingView view;
    ASSERT_TRUE(Pack(view));
    EXPECT_EQ(view.Calls(), (std::vector<std::string>{"range:total:0", std::string("status:") + kClosingLine}));
    EXPECT_EQ(TreeListing(Folder()), (std::set<std::string>{"patch.dat", "release.dat"}));
    EXPECT_EQ(fs::file_size(Folder() / "patch.dat"), 0u);
}

TEST_F(PackWorkerTest, EveryFileGetsAnArchiveBesideItAndAManifestLine)
{
    const std::map<std::string, std::string> files = {
        {"a.txt", "alpha"},
        {"empty.dat", ""},
        {"four.bin", "abcd"},
        {"system/kelvorn.exe", RandomBytes(200000, 5)},
        {"Data/Deep/Deeper/Map.DAT", std::string(100000, 'm')},
    };
    for (const auto& [strPath, strContent] : files)
    {
        WriteFile(Folder() / strPath, strContent);
    }
    CRecordingView view;
    ASSERT_TRUE(Pack(view));

    // One "Packing" line per file, each after its total position, the positions rising, the closing line last.
    const std::vector<std::string> calls = view.Calls();
    EXPECT_EQ(calls.front(), "range:total:5");
    EXPECT_EQ(calls.back(), std::string("status:") + kClosingLine);
    std::vector<std::string> packedOrder;
    uint64_t nLastPos = 0;
    for (std::size_t i = 0; i < calls.size(); ++i)
    {
        if (calls[i].rfind("pos:total:", 0) == 0)
        {
            const uint64_t nPos = std::stoull(calls[i].substr(10));
            EXPECT_GT(nPos, nLastPos);
            EXPECT_LE(nPos, 5u);
            nLastPos = nPos;
            ASSERT_LT(i + 1, calls.size());
            ASSERT_EQ(calls[i + 1].rfind("status:Packing: ", 0), 0u) << calls[i + 1];
            packedOrder.push_back(calls[i + 1].substr(16));
        }
    }
    ASSERT_EQ(packedOrder.size(), files.size());

    // The manifest lists the files in the order they were packed, with their checksums.
    std::string strExpected;
    for (const std::string& strPath : packedOrder)
    {
        ASSERT_EQ(files.count(Slashes(strPath)), 1u) << strPath;
        strExpected += ManifestLine(ReferenceSum(files.at(Slashes(strPath))), strPath);
    }
    EXPECT_EQ(ReadFile(Folder() / "patch.dat"), strExpected);
    EXPECT_NE(strExpected.find("0x0\tempty.dat\n"), std::string::npos);
    EXPECT_NE(strExpected.find("\tsystem\\kelvorn.exe\n"), std::string::npos);

    // Each archive is a sound ZIP for an independent reader, holding the one file under its '/' path.
    for (const auto& [strPath, strContent] : files)
    {
        const std::string strArchive = (Folder() / (strPath + ".pack")).string();
        ASSERT_TRUE(fs::exists(strArchive)) << strArchive;
        EXPECT_EQ(Shell("unzip -tqq '" + strArchive + "'").first, 0) << strArchive;
        EXPECT_EQ(Shell("zipinfo -1 '" + strArchive + "'").second, strPath + "\n");
        EXPECT_EQ(Shell("unzip -p '" + strArchive + "'").second, strContent) << strPath;
        EXPECT_EQ(ReadFile(Folder() / strPath), strContent) << "the source stays without delete";
    }
}

TEST_F(PackWorkerTest, ArchivesAndTheUpdaterAreNotPacked)
{
    WriteFile(Folder() / "a.txt", "a");
    WriteFile(Folder() / "setup.PACK", "old archive");
    WriteFile(Folder() / "ZentorUpdate.exe", "updater");
    WriteFile(Folder() / "sub/zentorupdate.EXE", "updater in a folder");
    WriteFile(Folder() / "zentorupdate.exe.bak", "backup");
    CRecordingView view;
    ASSERT_TRUE(Pack(view));

    std::vector<std::string> statuses = view.Statuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), kClosingLine);
    statuses.pop_back();
    std::sort(statuses.begin(), statuses.end());
    // Without -sign the updater at the top is skipped with a line; in a folder it is no updater the release carries.
    EXPECT_EQ(statuses, (std::vector<std::string>{"Packing: a.txt", "Packing: zentorupdate.exe.bak",
                                                  "Skipping the updater's own file (published only with -sign): "
                                                  "ZentorUpdate.exe"}));
    EXPECT_EQ(TreeListing(Folder()), (std::set<std::string>{"a.txt", "a.txt.pack", "setup.PACK", "ZentorUpdate.exe",
                                                            "sub/", "sub/zentorupdate.EXE", "zentorupdate.exe.bak",
                                                            "zentorupdate.exe.bak.pack", "patch.dat", "release.dat"}));
    EXPECT_EQ(view.Calls().front(), "range:total:5");
    const std::string strManifest = ReadFile(Folder() / "patch.dat");
    EXPECT_NE(strManifest.find(ManifestLine(ReferenceSum("a"), "a.txt")), std::string::npos);
    EXPECT_NE(strManifest.find(ManifestLine(ReferenceSum("backup"), "zentorupdate.exe.bak")), std::string::npos);
    EXPECT_EQ(std::count(strManifest.begin(), strManifest.end(), '\n'), 2);
}

TEST_F(PackWorkerTest, AnEarlierManifestIsNotPackedButReplaced)
{
    WriteFile(Folder() / "PATCH.DAT", "0x1\told.txt\n");
    WriteFile(Folder() / "a.txt", "aaaa");
    // Only the manifest at the top is the program's: one in a folder is a client file.
    WriteFile(Folder() / "sub/patch.dat", "client data");
    ASSERT_EQ(PackStatuses(false).back(), kClosingLine);
    EXPECT_EQ(ManifestLines(Folder() / "PATCH.DAT"),
              (std::set<std::string>{ManifestLine(ReferenceSum("aaaa"), "a.txt"),
                                     ManifestLine(ReferenceSum("client data"), "sub\\patch.dat")}));
    EXPECT_EQ(TreeListing(Folder()), (std::set<std::string>{"PATCH.DAT", "a.txt", "a.txt.pack", "release.dat", "sub/",
                                                            "sub/patch.dat", "sub/patch.dat.pack"}));
}

struct RepackCase
{
    const char* pszName;
    bool bDelete;
};

void PrintTo(const RepackCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class PackWorkerRepackTest : public PackWorkerTest, public ::testing::WithParamInterface<RepackCase>
{
};

// A second pack run in a published folder keeps what the first published: without delete it writes the same
// archives and manifest; with delete the sources are gone, and every file stays listed as its archive holds it.
TEST_P(PackWorkerRepackTest, KeepsWhatTheFirstRunPublished)
{
    WriteFile(Folder() / "a.txt", "alpha");
    WriteFile(Folder() / "system/kelvorn.exe", RandomBytes(70000, 3));
    const bool bDelete = GetParam().bDelete;
    ASSERT_EQ(PackStatuses(bDelete).back(), kClosingLine);
    const std::set<std::string> published = TreeListing(Folder());
    const std::string strManifest = ReadFile(Folder() / "patch.dat");
    const std::string strArchive = ReadFile(Folder() / "a.txt.pack");
    EXPECT_EQ(strManifest.find("patch.dat"), std::string::npos);

    bool bResult = false;
    const std::vector<std::string> statuses = PackStatuses(bDelete, &bResult);
    EXPECT_TRUE(bResult);
    if (bDelete)
    {
        EXPECT_EQ(std::set<std::string>(statuses.begin(), statuses.end()),
                  (std::set<std::string>{"Keeping: a.txt", "Keeping: system\\kelvorn.exe", kClosingLine}));
    }
    EXPECT_EQ(statuses.back(), kClosingLine);
    EXPECT_EQ(TreeListing(Folder()), published);
    EXPECT_EQ(ReadFile(Folder() / "patch.dat"), strManifest);
    EXPECT_EQ(ReadFile(Folder() / "a.txt.pack"), strArchive);
}

INSTANTIATE_TEST_SUITE_P(Runs, PackWorkerRepackTest,
                         ::testing::Values(RepackCase{"Pack", false}, RepackCase{"PackDelete", true}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// Temporary files a killed run left are removed, never listed or archived, and so is the lock file earlier
// versions left; a game's own ".tmp" files are client files like any other.
TEST_F(PackWorkerTest, LeftoversOfAKilledRunAreRemovedAndNotPublished)
{
    WriteFile(Folder() / "a.txt", "a");
    WriteFile(Folder() / ".a.txt.pack.zentorupdate-Xy12Z9.tmp", "half an archive");
    WriteFile(Folder() / ".a.txt.pack.Xy12Z9.tmp", "half an archive, earlier form");
    WriteFile(Folder() / "sub/.b.bin.zentorupdate-q0Q0q0.tmp", "half a download");
    WriteFile(Folder() / "sub/b.bin", "b");
    WriteFile(Folder() / ".patch.dat.AAAAAA.tmp", "0x1\tgone.txt\n");
    WriteFile(Folder() / ".zentorupdate.lock", "");
    WriteFile(Folder() / "saves/.slot1.backup.tmp", "save");
    CRecordingView view;
    ASSERT_TRUE(Pack(view));
    EXPECT_EQ(view.Calls().front(), "range:total:3");
    EXPECT_EQ(
        ManifestLines(Folder() / "patch.dat"),
        (std::set<std::string>{ManifestLine(ReferenceSum("a"), "a.txt"), ManifestLine(ReferenceSum("b"), "sub\\b.bin"),
                               ManifestLine(ReferenceSum("save"), "saves\\.slot1.backup.tmp")}));
    EXPECT_EQ(
        TreeListing(Folder()),
        (std::set<std::string>{"a.txt", "a.txt.pack", "sub/", "sub/b.bin", "sub/b.bin.pack", "patch.dat", "release.dat",
                               "saves/", "saves/.slot1.backup.tmp", "saves/.slot1.backup.tmp.pack"}));
}

// The manifest lists each file by the bytes its archive holds: a file that changes while the run packs it
// either still matches its archive, or, when it no longer has the length the scan found, ends the run.
struct ChangingSourceCase
{
    const char* pszName;
    std::string strNew; // what b.txt holds once its status line is shown
    bool bPublished;
};

void PrintTo(const ChangingSourceCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class PackWorkerChangingSourceTest : public PackWorkerTest, public ::testing::WithParamInterface<ChangingSourceCase>
{
};

TEST_P(PackWorkerChangingSourceTest, ManifestMatchesTheArchiveOrNothingIsPublished)
{
    const std::string strOld = RandomBytes(100001, 4);
    WriteFile(Folder() / "a.txt", "a");
    WriteFile(Folder() / "b.txt", strOld);
    CRecordingView view({}, -1, true);
    view.SetOnCall(
        [&](const std::string& strCall)
        {
            if (strCall == "status:Packing: b.txt")
            {
                WriteFile(Folder() / "b.txt", GetParam().strNew);
            }
        });
    // One thread writes each archive once its status line is shown; more may have written it before.
    const bool bResult = Pack(view, {}, 1);
    const std::vector<std::string> statuses = view.Statuses();
    ASSERT_FALSE(statuses.empty());
    if (!GetParam().bPublished)
    {
        EXPECT_FALSE(bResult);
        EXPECT_EQ(statuses.back(), "Error packing: b.txt");
        EXPECT_EQ(view.Details(), std::vector<std::string>{"the file changed while it was packed"});
        EXPECT_FALSE(fs::exists(Folder() / "patch.dat"));
        EXPECT_FALSE(fs::exists(Folder() / "b.txt.pack"));
        EXPECT_EQ(ReadFile(Folder() / "b.txt"), GetParam().strNew) << "no source is deleted";
        EXPECT_EQ(ReadFile(Folder() / "a.txt"), "a");
        return;
    }
    ASSERT_TRUE(bResult);
    EXPECT_EQ(statuses.back(), kClosingLine);
    const std::string strManifest = ReadFile(Folder() / "patch.dat");
    EXPECT_NE(strManifest.find(ManifestLine(ReferenceSum(GetParam().strNew), "b.txt")), std::string::npos)
        << strManifest;
    EXPECT_EQ(Shell("unzip -p '" + (Folder() / "b.txt.pack").string() + "'").second, GetParam().strNew);
}

INSTANTIATE_TEST_SUITE_P(Changes, PackWorkerChangingSourceTest,
                         ::testing::Values(ChangingSourceCase{"SameLengthOtherBytes", RandomBytes(100001, 5), true},
                                           ChangingSourceCase{"Grown", RandomBytes(100002, 4), false},
                                           ChangingSourceCase{"Shortened", RandomBytes(99999, 4), false},
                                           ChangingSourceCase{"Emptied", "", false}),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(PackWorkerTest, DeleteLeavesOnlyArchivesTheManifestAndSkippedFiles)
{
    WriteFile(Folder() / "a.txt", "a");
    WriteFile(Folder() / "patch.dat", "0x1\tstale.txt\n");
    WriteFile(Folder() / "system/kelvorn.exe", "exe");
    WriteFile(Folder() / "old.pack", "earlier archive");
    WriteFile(Folder() / "ZentorUpdate.exe", "updater");
    bool bResult = false;
    PackStatuses(true, &bResult);
    ASSERT_TRUE(bResult);
    EXPECT_EQ(TreeListing(Folder()),
              (std::set<std::string>{"a.txt.pack", "patch.dat", "release.dat", "system/", "system/kelvorn.exe.pack",
                                     "old.pack", "ZentorUpdate.exe"}));
    // The new manifest, not the packed old one.
    const std::string strManifest = ReadFile(Folder() / "patch.dat");
    EXPECT_NE(strManifest.find("\tsystem\\kelvorn.exe\n"), std::string::npos);
    EXPECT_EQ(strManifest.find("stale.txt"), std::string::npos);
}

// Linked folders are packed like any other; one that leads back to a folder above it is reported and not
// entered. Delete never removes anything outside the folder: files reached through a link that leads out stay
// whole, and so does the file a linked file leads to (the link itself goes).
TEST_F(PackWorkerTest, LinkedFoldersArePackedAndALoopIsReported)
{
    TempDir outside;
    WriteFile(outside / "shared.txt", "shared");
    WriteFile(Folder() / "a.txt", "a");
    WriteFile(Folder() / "data/b.txt", "bb");
    fs::create_directory_symlink("..", Folder() / "data/back");
    fs::create_directory_symlink(outside.Path(), Folder() / "common");
    fs::create_directory_symlink(outside.Path(), Folder() / "data/common");

    TempDir elsewhere;
    WriteFile(elsewhere / "single.txt", "single");
    fs::create_symlink(elsewhere / "single.txt", Folder() / "linked.txt");

    CRecordingView view({}, -1, true);
    ASSERT_TRUE(Pack(view));
    const std::vector<std::string> statuses = view.Statuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), "Skipping folder loop: data\\back");
    EXPECT_EQ(statuses.back(), kClosingLine);
    EXPECT_EQ(std::set<std::string>(statuses.begin() + 1, statuses.end() - 1),
              (std::set<std::string>{"Packing: a.txt", "Packing: data\\b.txt", "Packing: common\\shared.txt",
                                     "Packing: data\\common\\shared.txt", "Packing: linked.txt",
                                     "Not removing (outside the folder): common\\shared.txt",
                                     "Not removing (outside the folder): data\\common\\shared.txt"}));
    EXPECT_EQ(statuses.size(), 9u);

    const std::string strManifest = ReadFile(Folder() / "patch.dat");
    EXPECT_NE(strManifest.find(ManifestLine(ReferenceSum("shared"), "common\\shared.txt")), std::string::npos);
    EXPECT_NE(strManifest.find(ManifestLine(ReferenceSum("shared"), "data\\common\\shared.txt")), std::string::npos);
    EXPECT_NE(strManifest.find(ManifestLine(ReferenceSum("single"), "linked.txt")), std::string::npos);
    EXPECT_EQ(std::count(strManifest.begin(), strManifest.end(), '\n'), 5);
    // The linked folder holds its archive beside its source, which stays; nothing was packed through the loop.
    EXPECT_EQ(TreeListing(outside.Path()), (std::set<std::string>{"shared.txt", "shared.txt.pack"}));
    EXPECT_EQ(ReadFile(outside / "shared.txt"), "shared");
    EXPECT_EQ(TreeListing(elsewhere.Path()), std::set<std::string>{"single.txt"});
    EXPECT_EQ(ReadFile(elsewhere / "single.txt"), "single");
    EXPECT_EQ(Shell("unzip -p '" + (outside / "shared.txt.pack").string() + "'").second, "shared");
    EXPECT_EQ(Shell("unzip -p '" + (Folder() / "linked.txt.pack").string() + "'").second, "single");
    EXPECT_FALSE(fs::is_symlink(Folder() / "linked.txt")) << "the link itself is removed";
    EXPECT_FALSE(fs::exists(Folder() / "data/b.txt"));
    EXPECT_TRUE(fs::exists(Folder() / "data/b.txt.pack"));
    EXPECT_TRUE(fs::is_symlink(Folder() / "data/back"));
}

struct RefusedPathCase
{
    const char* pszName;
    std::string strPath;   // with '/'
    const char* pszReason; // a piece of the error detail
};

void PrintTo(const RefusedPathCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class PackWorkerRefusedPathTest : public PackWorkerTest, public ::testing::WithParamInterface<RefusedPathCase>
{
};

// A path the manifest reader would read back as another is refused before anything is written, and the
// detail says why.
TEST_P(PackWorkerRefusedPathTest, RefusesBeforeWritingAnything)
{
    WriteFile(Folder() / "a.txt", "a");
    WriteFile(Folder() / "z/last.txt", "z");
    WriteFile(Folder() / GetParam().strPath, "unlistable");
    const std::set<std::string> before = TreeListing(Folder());
    CRecordingView view({}, -1, true);
    EXPECT_FALSE(Pack(view));
    std::string strWindows = GetParam().strPath;
    std::replace(strWindows.begin(), strWindows.end(), '/', '\\');
    EXPECT_EQ(view.Statuses(), std::vector<std::string>{"Error packing: " + strWindows});
    ASSERT_EQ(view.Details().size(), 1u);
    EXPECT_NE(view.Details()[0].find(GetParam().pszReason), std::string::npos) << view.Details()[0];
    EXPECT_EQ(TreeListing(Folder()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PackWorkerRefusedPathTest,
    ::testing::Values(RefusedPathCase{"Tab", "sub/tab\tname.txt", "TAB"},
                      RefusedPathCase{"CarriageReturn", "cr\rname.txt", "CR"},
                      RefusedPathCase{"LeadingSpace", " first.txt", "begins with a space"},
                      RefusedPathCase{"TrailingSpace", "My Documents/save.dat ", "ends with a space"},
                      RefusedPathCase{"LongerThan259",
                                      std::string(100, 'd') + "/" + std::string(100, 'e') + "/" + std::string(60, 'f'),
                                      "262 bytes long, more than the 259"}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(PackWorkerTest, AnArchiveThatCannotBeCreatedEndsTheRunAndKeepsEverySource)
{
    WriteFile(Folder() / "a.txt", "a");
    WriteFile(Folder() / "b.txt", "b");
    WriteFile(Folder() / "c.txt", "c");
    // A folder where b's archive would go.
    fs::create_directories(Folder() / "b.txt.pack");
    bool bResult = true;
    const std::vector<std::string> statuses = PackStatuses(true, &bResult);
    EXPECT_FALSE(bResult);
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[statuses.size() - 2], "Packing: b.txt");
    EXPECT_EQ(statuses.back(), "Error packing: b.txt");
    EXPECT_FALSE(fs::exists(Folder() / "patch.dat"));
    EXPECT_TRUE(fs::is_directory(Folder() / "b.txt.pack")) << "not ours to remove";
    for (const char* pszSource : {"a.txt", "b.txt", "c.txt"})
    {
        EXPECT_TRUE(fs::exists(Folder() / pszSource)) << pszSource;
    }
}

// Status lines of a pack run with delete made by a user who may not read everything: root reads every file,
// so as root the run happens in a child process that has given up its privileges.
// pDetails, when given, receives the run's error details.
std::vector<std::string> PackAsUnprivileged(const fs::path& folder, const std::vector<std::string>& sticky = {},
                                            unsigned nThreads = 0, std::vector<std::string>* pDetails = nullptr)
{
    if (::geteuid() != 0)
    {
        ScopedCurrentDir cd(folder);
        CRecordingView view({}, -1, true);
        CPackWorker worker;
        worker.SetThreads(nThreads);
        worker.SetMainWindow(&view);
        worker.Run();
        if (pDetails != nullptr)
        {
            *pDetails = view.Details();
        }
        return view.Statuses();
    }
    fs::permissions(folder, fs::perms::all);
    for (const auto& entry : fs::recursive_directory_iterator(folder))
    {
        if (entry.is_directory())
        {
            fs::permissions(entry.path(), fs::perms::all);
        }
    }
    for (const std::string& strSticky : sticky)
    {
        fs::permissions(folder / strSticky, fs::perms::all | fs::perms::sticky_bit);
    }
    int fds[2];
    if (::pipe(fds) != 0)
    {
        return {"pipe failed"};
    }
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::close(fds[0]);
        std::string strOut;
        if (::setgid(65534) == 0 && ::setuid(65534) == 0 && ::chdir(folder.c_str()) == 0)
        {
            CRecordingView view({}, -1, true);
            CPackWorker worker;
            worker.SetThreads(nThreads);
            worker.SetMainWindow(&view);
            worker.Run();
            for (const std::string& strStatus : view.Statuses())
            {
                strOut += "S" + strStatus + "\n";
            }
            for (const std::string& strDetail : view.Details())
            {
                strOut += "D" + strDetail + "\n";
            }
        }
        else
        {
            strOut = "Scannot give up root\n";
        }
        ssize_t nIgnored = ::write(fds[1], strOut.data(), strOut.size());
        (void)nIgnored;
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string strIn;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buffer, sizeof(buffer))) > 0)
    {
        strIn.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    std::vector<std::string> statuses;
    std::size_t nStart = 0;
    while (nStart < strIn.size())
    {
        const std::size_t nEnd = strIn.find('\n', nStart);
        const std::string strLine = strIn.substr(nStart, nEnd - nStart);
        if (strLine.starts_with("D"))
        {
            if (pDetails != nullptr)
            {
                pDetails->push_back(strLine.substr(1));
            }
        }
        else
        {
            statuses.push_back(strLine.substr(1));
        }
        nStart = nEnd + 1;
    }
    return statuses;
}

TEST_F(PackWorkerTest, AnUnreadableSourceEndsTheRunWithoutItsArchiveAndKeepsEverySource)
{
    WriteFile(Folder() / "a.txt", "a");
    WriteFile(Folder() / "secret.txt", "secret");
    WriteFile(Folder() / "z/last.txt", "z");
    fs::permissions(Folder() / "secret.txt", fs::perms::none);
    std::vector<std::string> details;
    const std::vector<std::string> statuses = PackAsUnprivileged(Folder(), {}, 0, &details);
    ASSERT_GE(statuses.size(), 2u) << ::testing::PrintToString(statuses);
    EXPECT_EQ(statuses[statuses.size() - 2], "Packing: secret.txt");
    EXPECT_EQ(statuses.back(), "Error packing: secret.txt");
    EXPECT_EQ(details, std::vector<std::string>{"cannot read the file: permission denied"});
    EXPECT_FALSE(fs::exists(Folder() / "secret.txt.pack"));
    EXPECT_FALSE(fs::exists(Folder() / "patch.dat"));
    for (const char* pszSource : {"a.txt", "secret.txt", "z/last.txt"})
    {
        EXPECT_TRUE(fs::exists(Folder() / pszSource)) << pszSource;
    }
}

TEST_F(PackWorkerTest, ASourceThatCannotBeDeletedEndsTheRunAfterTheManifest)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "needs a file of another user in a folder open to all";
    }
    WriteFile(Folder() / "shared/root.txt", "root's");
    std::vector<std::string> details;
    const std::vector<std::string> statuses = PackAsUnprivileged(Folder(), {"shared"}, 0, &details);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), "Error packing: shared\\root.txt");
    EXPECT_EQ(details, std::vector<std::string>{"cannot remove it: permission denied"});
    // Every archive and the manifest are complete; the source is still there.
    EXPECT_EQ(ReadFile(Folder() / "patch.dat"), ManifestLine(ReferenceSum("root's"), "shared\\root.txt"));
    EXPECT_EQ(Shell("unzip -p '" + (Folder() / "shared/root.txt.pack").string() + "'").second, "root's");
    EXPECT_EQ(ReadFile(Folder() / "shared/root.txt"), "root's");
}

TEST_F(PackWorkerTest, AManifestThatCannotBeWrittenEndsTheRunAndLeavesNoTemporaryFile)
{
    // A folder named patch.dat, with a file in it: the manifest cannot take its place.
    WriteFile(Folder() / "patch.dat/inner.txt", "inner");
    bool bResult = true;
    const std::vector<std::string> statuses = PackStatuses(true, &bResult);
    EXPECT_FALSE(bResult);
    EXPECT_EQ(statuses, (std::vector<std::string>{"Packing: patch.dat\\inner.txt", "Error packing: patch.dat"}));
    EXPECT_EQ(TreeListing(Folder()),
              (std::set<std::string>{"patch.dat/", "patch.dat/inner.txt", "patch.dat/inner.txt.pack"}));
}

class PackWorkerStopTest : public PackWorkerTest, public ::testing::WithParamInterface<const char*>
{
};

// A stop request ends the run at once: no further view call, no manifest, no partial archive, no source deleted.
TEST_P(PackWorkerStopTest, EndsWithoutFurtherViewCallsOrHalfWrittenFiles)
{
    WriteFile(Folder() / "big.bin", RandomBytes(6 * 1024 * 1024, 8));
    WriteFile(Folder() / "small.txt", "small");
    const std::string strTrigger = GetParam();
    CRecordingView view({}, -1, true);
    CPackWorker worker;
    std::atomic<std::size_t> nStopAt{0};
    view.SetOnCall(
        [&](const std::string& strCall)
        {
            if (nStopAt.load() == 0 && strCall.rfind(strTrigger, 0) == 0 && strCall != "pos:file:0")
            {
                nStopAt.store(view.Calls().size());
                worker.RequestStop();
            }
        });
    std::thread::id finishedOn;
    worker.SetOnFinished([&]() { finishedOn = std::this_thread::get_id(); });
    {
        ScopedCurrentDir cd(Folder());
        worker.SetMainWindow(&view);
        worker.Start();
        worker.Wait();
    }
    ASSERT_NE(nStopAt.load(), 0u) << strTrigger;
    EXPECT_EQ(view.Calls().size(), nStopAt.load());
    EXPECT_FALSE(worker.Succeeded());
    EXPECT_NE(finishedOn, std::this_thread::get_id());
    EXPECT_FALSE(fs::exists(Folder() / "patch.dat"));
    EXPECT_TRUE(fs::exists(Folder() / "big.bin"));
    EXPECT_TRUE(fs::exists(Folder() / "small.txt"));
    EXPECT_FALSE(fs::exists(Folder() / "big.bin.pack"));
}

INSTANTIATE_TEST_SUITE_P(Steps, PackWorkerStopTest,
                         ::testing::Values("range:total:", "status:Packing: big.bin", "pos:file:"));

} // namespace

namespace
{

// The release a signed pack wrote, verified with the key's public half; fails the test when it does not verify.
CRelease VerifiedRelease(const fs::path& folder, const CReleasePublicKey& publicKey)
{
    std::string strError;
    const std::optional<CRelease> release = VerifyRelease(ReadFile(folder / "release.dat"), publicKey, strError);
    EXPECT_TRUE(release.has_value()) << strError;
    return release.value_or(CRelease{});
}

} // namespace

TEST_F(PackWorkerTest, SigningWritesAReleaseThatVerifiesAndListsEveryFileAsItsArchiveHoldsIt)
{
    TempDir keys;
    CReleasePublicKey otherPublicKey;
    CReleasePublicKey publicKey;
    std::string strError;
    ASSERT_TRUE(GenerateReleaseKey(keys / "release.key", otherPublicKey, strError)) << strError;
    // The key is kept outside the client folder (one inside ends the run); an earlier release file is not
    // published.
    ASSERT_TRUE(GenerateReleaseKey(keys / "own.key", publicKey, strError)) << strError;
    const std::map<std::string, std::string> client = {
        {"a.txt", "alpha"},
        {"empty.bin", ""},
        {"sub/data.bin", RandomBytes(3 * 65536 + 17, 5)},
        {"sub/deeper/Release.dat", "a client file of that name below the top folder"},
    };
    for (const auto& [strPath, strContent] : client)
    {
        WriteFile(Folder() / strPath, strContent);
    }
    WriteFile(Folder() / "release.dat", "ZentorUpdate release 1\nnumber 99999999999\nnot signed\n");

    CRecordingView view;
    ASSERT_TRUE(Pack(view, (keys / "own.key").string())) << ::testing::PrintToString(view.Statuses());
    EXPECT_EQ(view.Statuses().back(), kClosingLine);

    const CRelease release = VerifiedRelease(Folder(), publicKey);
    EXPECT_EQ(release.nNumber, 100000000000u);
    EXPECT_EQ(release.strManifestSha256, CSha256::HexOf(ReadFile(Folder() / "patch.dat")));
    std::map<std::string, CReleaseFileEntry> expected;
    for (const auto& [strPath, strContent] : client)
    {
        std::string strListed = strPath;
        std::replace(strListed.begin(), strListed.end(), '/', '\\');
        expected[strListed] = {CSha256::HexOf(strContent), strContent.size()};
        EXPECT_EQ(ManifestLines(Folder() / "patch.dat").count(ManifestLine(ReferenceSum(strContent), strListed)), 1u)
            << strPath;
    }
    EXPECT_EQ(release.files, expected);
    const std::set<std::string> listing = TreeListing(Folder());
    EXPECT_EQ(listing.count("release.dat.pack"), 0u);
    EXPECT_EQ(listing.count("sub/deeper/Release.dat.pack"), 1u);

    // A second signed pack gets a larger number than the first, and the same keys sign it.
    CRecordingView again;
    ASSERT_TRUE(Pack(again, (keys / "own.key").string()));
    EXPECT_EQ(VerifiedRelease(Folder(), publicKey).nNumber, 100000000001u);

    // Without an earlier release file, the number is at least the current time in seconds; another key signs
    // a release only its own public key accepts.
    fs::remove(Folder() / "release.dat");
    const auto nBefore = static_cast<uint64_t>(std::time(nullptr));
    CRecordingView fresh;
    ASSERT_TRUE(Pack(fresh, (keys / "release.key").string()));
    EXPECT_FALSE(VerifyRelease(ReadFile(Folder() / "release.dat"), publicKey, strError).has_value());
    const CRelease freshRelease = VerifiedRelease(Folder(), otherPublicKey);
    EXPECT_GE(freshRelease.nNumber, nBefore);
    // The precise clock: time() may lag it by a tick around the turn of a second.
    const auto nAfter =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_LE(freshRelease.nNumber, static_cast<uint64_t>(nAfter));
}

// Without a key the pack run writes the release record: the manifest's SHA-256 and how many files it lists, under
// the number the signed packs' rule gives, and no signature, so no player with a key takes it for a release.
TEST_F(PackWorkerTest, WithoutAKeyFileTheReleaseRecordIsWritten)
{
    WriteFile(Folder() / "a.txt", "alpha");
    WriteFile(Folder() / "sub/b.txt", "beta");
    WriteFile(Folder() / "release.dat", "ZentorUpdate release 1\nnumber 99999999999\nnot signed\n");
    CRecordingView view;
    ASSERT_TRUE(Pack(view));
    EXPECT_EQ(TreeListing(Folder()), (std::set<std::string>{"a.txt", "a.txt.pack", "patch.dat", "release.dat", "sub/",
                                                            "sub/b.txt", "sub/b.txt.pack"}));
    const std::string strRecord = ReadFile(Folder() / "release.dat");
    EXPECT_EQ(strRecord, "ZentorUpdate release 1\nnumber 100000000000\nmanifest " +
                             CSha256::HexOf(ReadFile(Folder() / "patch.dat")) + "\nfiles 2\n");
    std::string strError;
    const std::optional<CReleaseRecord> record = ReadReleaseRecord(strRecord, strError);
    ASSERT_TRUE(record) << strError;
    EXPECT_EQ(record->nFiles, 2u);
    TempDir keys;
    CReleasePublicKey publicKey;
    ASSERT_TRUE(GenerateReleaseKey(keys / "release.key", publicKey, strError)) << strError;
    EXPECT_FALSE(VerifyRelease(strRecord, publicKey, strError));
    EXPECT_EQ(strError, "the release file is not signed");

    // Packed again unchanged, the release file stays as it is, and so does a signed one of the same manifest:
    // players with a key go on taking it. A changed folder gets a record of its own, numbered higher.
    CRecordingView again;
    ASSERT_TRUE(Pack(again));
    EXPECT_EQ(ReadFile(Folder() / "release.dat"), strRecord);
    CRecordingView signedView;
    ASSERT_TRUE(Pack(signedView, (keys / "release.key").string()));
    const std::string strSigned = ReadFile(Folder() / "release.dat");
    ASSERT_TRUE(VerifyRelease(strSigned, publicKey, strError)) << strError;
    CRecordingView unsignedView;
    ASSERT_TRUE(Pack(unsignedView));
    EXPECT_EQ(ReadFile(Folder() / "release.dat"), strSigned);
    WriteFile(Folder() / "c.txt", "gamma");
    CRecordingView changed;
    ASSERT_TRUE(Pack(changed));
    EXPECT_EQ(ReadFile(Folder() / "release.dat"), "ZentorUpdate release 1\nnumber 100000000002\nmanifest " +
                                                      CSha256::HexOf(ReadFile(Folder() / "patch.dat")) + "\nfiles 3\n");
}

struct BadKeyCase
{
    const char* pszName;
    const char* pszContent; // nullptr: no key file at all
};

void PrintTo(const BadKeyCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class PackWorkerBadKeyTest : public PackWorkerTest, public ::testing::WithParamInterface<BadKeyCase>
{
};

// A key that cannot be read ends the run before the first archive: nothing is written, nothing removed.
TEST_P(PackWorkerBadKeyTest, EndsTheRunBeforeAnythingIsWritten)
{
    TempDir keys;
    if (GetParam().pszContent != nullptr)
    {
        WriteFile(keys / "publisher.key", GetParam().pszContent);
    }
    WriteFile(Folder() / "a.txt", "alpha");
    WriteFile(Folder() / "sub/b.txt", "beta");
    const std::map<std::string, std::string> before = TreeContents(Folder());
    CRecordingView view({}, -1, true);
    EXPECT_FALSE(Pack(view, (keys / "publisher.key").string()));
    EXPECT_EQ(view.Statuses(), std::vector<std::string>{"Error packing: publisher.key"});
    EXPECT_EQ(view.Details().size(), 1u);
    EXPECT_EQ(TreeContents(Folder()), before);
}

INSTANTIATE_TEST_SUITE_P(Keys, PackWorkerBadKeyTest,
                         ::testing::Values(BadKeyCase{"Missing", nullptr}, BadKeyCase{"Empty", ""},
                                           BadKeyCase{"NotAKey", "this is not a release key\n"}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// ---- Several archives at once ----

namespace
{

// A client of nFiles files in nested folders: empty ones, and others of up to 200 KiB (most far smaller), some
// text that deflates well, some random bytes that do not.
void WriteVariedClient(const fs::path& folder, int nFiles)
{
    for (int i = 0; i < nFiles; ++i)
    {
        const uint32_t nRoll = (static_cast<uint32_t>(i) * 2654435761u) >> 12;
        const std::size_t nScale = nRoll % 1000;
        const std::size_t nSize = i % 17 == 0 ? 0 : nScale * nScale * 205 / 1000;
        std::string strContent;
        if (i % 3 == 0)
        {
            strContent = RandomBytes(nSize, static_cast<unsigned>(i));
        }
        else
        {
            for (std::size_t k = 0; strContent.size() < nSize; ++k)
            {
                strContent += "entry " + std::to_string(k * static_cast<std::size_t>(i) % 977) + " of the client\n";
            }
            strContent.resize(nSize);
        }
        std::string strPath = "d" + std::to_string(i % 7) + "/";
        if (i % 3 == 1)
        {
            strPath += "sub" + std::to_string(i % 5) + "/";
        }
        WriteFile(folder / (strPath + "file" + std::to_string(i) + ".bin"), strContent);
    }
}

// What a run published and told the view, but the file bar, which follows the archives as they are written.
struct PackOutcome
{
    std::map<std::string, std::string> tree;
    std::vector<std::string> calls;
};

// The paths whose contents differ, or which only one of the two trees holds.
std::vector<std::string> DifferingFiles(const std::map<std::string, std::string>& a,
                                        const std::map<std::string, std::string>& b)
{
    std::vector<std::string> differing;
    for (const auto& [strPath, strContent] : a)
    {
        const auto it = b.find(strPath);
        if (it == b.end() || it->second != strContent)
        {
            differing.push_back(strPath);
        }
    }
    for (const auto& [strPath, strContent] : b)
    {
        if (a.count(strPath) == 0)
        {
            differing.push_back(strPath);
        }
    }
    return differing;
}

} // namespace

// Archives, manifest, release file and status lines do not depend on how many archives are written at once.
TEST_F(PackWorkerTest, SeveralThreadsPublishWhatOneThreadPublishes)
{
    constexpr int kFiles = 300;
    TempDir keys;
    CReleasePublicKey publicKey;
    std::string strError;
    ASSERT_TRUE(GenerateReleaseKey(keys / "release.key", publicKey, strError)) << strError;
    WriteVariedClient(Folder(), kFiles);
    // The earlier release fixes the number both runs sign.
    const std::string strEarlierRelease = "ZentorUpdate release 1\nnumber 99999999999\n";
    WriteFile(Folder() / "release.dat", strEarlierRelease);
    const std::map<std::string, std::string> client = TreeContents(Folder());

    std::vector<PackOutcome> outcomes;
    for (const unsigned nThreads : {1u, 4u})
    {
        // The same folder each time, back to the client alone, so the scan finds the files in the same order.
        std::vector<fs::path> published;
        for (const auto& entry : fs::recursive_directory_iterator(Folder()))
        {
            if (entry.path().extension() == ".pack")
            {
                published.push_back(entry.path());
            }
        }
        for (const fs::path& path : published)
        {
            fs::remove(path);
        }
        fs::remove(Folder() / "patch.dat");
        WriteFile(Folder() / "release.dat", strEarlierRelease);
        ASSERT_TRUE(DifferingFiles(TreeContents(Folder()), client).empty());

        CRecordingView view;
        ASSERT_TRUE(Pack(view, (keys / "release.key").string(), nThreads)) << ::testing::PrintToString(view.Statuses());
        PackOutcome outcome{TreeContents(Folder()), {}};
        // The file bar of each file ends full, with the archive's directory written (one entry).
        std::vector<std::string> fileBar;
        int nFilesShown = 0;
        for (const std::string& strCall : view.Calls())
        {
            if (strCall.rfind("range:file:", 0) == 0 || strCall.rfind("pos:file:", 0) == 0)
            {
                fileBar.push_back(strCall);
                continue;
            }
            if (strCall.rfind("status:", 0) == 0)
            {
                if (nFilesShown++ > 0)
                {
                    ASSERT_GE(fileBar.size(), 2u) << nThreads << " threads, before " << strCall;
                    EXPECT_EQ(fileBar[fileBar.size() - 2], "range:file:1") << nThreads << " threads, " << strCall;
                    EXPECT_EQ(fileBar.back(), "pos:file:1") << nThreads << " threads, before " << strCall;
                }
                fileBar.clear();
            }
            outcome.calls.push_back(strCall);
        }
        outcomes.push_back(std::move(outcome));
    }
    EXPECT_EQ(outcomes[0].tree.size(), 2u * kFiles + 2) << "sources, archives, patch.dat and release.dat";
    EXPECT_EQ(DifferingFiles(outcomes[0].tree, outcomes[1].tree), std::vector<std::string>{});
    EXPECT_EQ(outcomes[0].calls, outcomes[1].calls);
    EXPECT_EQ(std::count_if(outcomes[1].calls.begin(), outcomes[1].calls.end(),
                            [](const std::string& strCall) { return strCall.rfind("status:Packing: ", 0) == 0; }),
              kFiles);
    EXPECT_EQ(VerifiedRelease(Folder(), publicKey).nNumber, 100000000000u);
    const std::string strArchive = (Folder() / "d1/sub1/file1.bin.pack").string();
    EXPECT_EQ(Shell("unzip -tqq '" + strArchive + "'").first, 0);
    EXPECT_EQ(Shell("unzip -p '" + strArchive + "'").second, client.at("d1/sub1/file1.bin"));
}

struct ParallelErrorCase
{
    const char* pszName;
    bool bUnreadable; // the sources cannot be read; otherwise a folder stands where their archives go
};

void PrintTo(const ParallelErrorCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class PackWorkerParallelErrorTest : public PackWorkerTest, public ::testing::WithParamInterface<ParallelErrorCase>
{
};

// Two files in the middle that cannot be packed: with several threads the run ends as with one, at the first of
// them in the list, and publishes nothing; archives written ahead leave no trace.
TEST_P(PackWorkerParallelErrorTest, EndsAtTheFirstFailingFileAsWithOneThread)
{
    WriteVariedClient(Folder(), 40);
    const std::set<std::string> bad = {"d1/file15.bin", "d4/sub0/file25.bin"};
    for (const std::string& strPath : bad)
    {
        ASSERT_TRUE(fs::exists(Folder() / strPath));
        if (GetParam().bUnreadable)
        {
            fs::permissions(Folder() / strPath, fs::perms::none);
        }
        else
        {
            fs::create_directories(Folder() / (strPath + ".pack"));
        }
    }
    const std::set<std::string> before = TreeListing(Folder());
    std::vector<std::vector<std::string>> runs;
    for (const unsigned nThreads : {1u, 4u})
    {
        if (GetParam().bUnreadable)
        {
            runs.push_back(PackAsUnprivileged(Folder(), {}, nThreads));
        }
        else
        {
            CRecordingView view({}, -1, true);
            EXPECT_FALSE(Pack(view, {}, nThreads));
            runs.push_back(view.Statuses());
        }
        EXPECT_EQ(TreeListing(Folder()), before) << nThreads << " threads";
    }
    ASSERT_GE(runs[0].size(), 2u) << ::testing::PrintToString(runs[0]);
    const std::string strFailed = runs[0].back().substr(std::string("Error packing: ").size());
    EXPECT_EQ(runs[0].back(), "Error packing: " + strFailed);
    EXPECT_EQ(bad.count(Slashes(strFailed)), 1u) << strFailed;
    EXPECT_EQ(runs[0][runs[0].size() - 2], "Packing: " + strFailed);
    EXPECT_EQ(runs[1], runs[0]);
}

INSTANTIATE_TEST_SUITE_P(Faults, PackWorkerParallelErrorTest,
                         ::testing::Values(ParallelErrorCase{"UnreadableSources", true},
                                           ParallelErrorCase{"ArchivesCannotBeCreated", false}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// A stop while helpers write ahead ends the run with the folder as it was: no archive, no temporary file, no
// manifest, every source kept.
TEST_F(PackWorkerTest, AStopWithSeveralThreadsLeavesTheFolderAsItWas)
{
    for (int i = 0; i < 60; ++i)
    {
        WriteFile(Folder() / ("f" + std::to_string(i) + ".bin"), RandomBytes(256 * 1024, static_cast<unsigned>(i)));
    }
    const std::set<std::string> before = TreeListing(Folder());
    CRecordingView view({}, -1, true);
    CPackWorker worker;
    worker.SetThreads(4);
    std::atomic<int> nPacking{0};
    std::atomic<std::size_t> nStopAt{0};
    view.SetOnCall(
        [&](const std::string& strCall)
        {
            if (strCall.rfind("status:Packing: ", 0) != 0)
            {
                return;
            }
            if (++nPacking == 20)
            {
                nStopAt.store(view.Calls().size());
                worker.RequestStop();
            }
            // A slow window: the helpers run ahead as far as they may, so finished archives wait to be taken.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
    {
        ScopedCurrentDir cd(Folder());
        worker.SetMainWindow(&view);
        worker.Start();
        worker.Wait();
    }
    ASSERT_NE(nStopAt.load(), 0u);
    EXPECT_EQ(view.Calls().size(), nStopAt.load());
    EXPECT_FALSE(worker.Succeeded());
    EXPECT_EQ(TreeListing(Folder()), before);
}
