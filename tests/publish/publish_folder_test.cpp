// The publisher's folder: nothing of the program's own or secret is published or installed over, packing again
// never unpublishes, -delete removes only what it archived, and every refusal says why.
#include "publish/pack_worker.h"
#include "update/files/native_fs.h"
#include "update/files/program_files.h"
#include "update/sign/release_file.h"
#include "update/sign/release_key.h"
#include "update/sign/sha256.h"
#include "update/update_worker.h"
#include "update/zip/pack_archive.h"

#include "support/nginx_server.h"
#include "support/program.h"
#include "support/published_client.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

std::string Backslashes(std::string strPath)
{
    std::replace(strPath.begin(), strPath.end(), '/', '\\');
    return strPath;
}

// The manifest's lines as a set (their order follows the scan).
std::set<std::string> ManifestLines(const fs::path& path)
{
    std::set<std::string> lines;
    for (const std::string& strLine : Lines(ReadFile(path)))
    {
        lines.insert(strLine + "\n");
    }
    return lines;
}

std::set<std::string> ManifestLinesOf(const ClientFileMap& client)
{
    std::set<std::string> lines;
    for (const auto& [strPath, strContent] : client)
    {
        lines.insert(ManifestLine(ReferenceSum(strContent), Backslashes(strPath)));
    }
    return lines;
}

bool Pack(const fs::path& folder, CRecordingView& view, const fs::path& keyFile = {}, unsigned nThreads = 0)
{
    return PackFolder(folder, view, keyFile, nThreads);
}

// ---- Secret keys are never published ----

struct KeyCase
{
    const char* pszName;
    // Puts the key (its file keyFile, outside the client) or a copy of it into client; returns the key the run
    // signs with (empty: none) and sets strRefused to the path the run names.
    std::function<fs::path(const fs::path& client, const fs::path& keyFile, std::string& strRefused)> place;
    const char* pszReason;
};

void PrintTo(const KeyCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class PublishKeyTest : public ::testing::TestWithParam<KeyCase>
{
};

// A secret key anywhere in the folder, whatever its name, or an archive holding one, ends the run before anything
// is written or removed, naming it and saying why.
TEST_P(PublishKeyTest, EndsTheRunBeforeAnythingIsWrittenOrRemoved)
{
    TempDir root;
    const fs::path client = root / "client";
    const fs::path keyFile = root / "keys/publisher.key";
    fs::create_directories(keyFile.parent_path());
    CReleasePublicKey publicKey;
    std::string strError;
    ASSERT_TRUE(GenerateReleaseKey(keyFile, publicKey, strError)) << strError;
    WriteFile(client / "a.txt", "alpha");
    WriteFile(client / "data/b.bin", RandomBytes(5000, 1));
    std::string strRefused;
    const fs::path signWith = GetParam().place(client, keyFile, strRefused);
    const std::map<std::string, std::string> before = TreeContents(client);

    CRecordingView view({}, -1, true);
    EXPECT_FALSE(Pack(client, view, signWith));
    EXPECT_EQ(view.Statuses(), std::vector<std::string>{"Error packing: " + strRefused});
    ASSERT_EQ(view.Details().size(), 1u);
    EXPECT_NE(view.Details()[0].find(GetParam().pszReason), std::string::npos) << view.Details()[0];
    EXPECT_EQ(TreeContents(client), before);
}

fs::path CopyKey(const fs::path& keyFile, const fs::path& to)
{
    fs::create_directories(to.parent_path());
    fs::copy_file(keyFile, to);
    return to;
}

INSTANTIATE_TEST_SUITE_P(
    Places, PublishKeyTest,
    ::testing::Values(KeyCase{"TheSigningKeyInTheFolder",
                              [](const fs::path& client, const fs::path& keyFile, std::string& strRefused)
                              {
                                  strRefused = "own.key";
                                  return CopyKey(keyFile, client / "own.key");
                              },
                              "a release secret key"},
                      KeyCase{"AKeyInTheFolderWithoutSigning",
                              [](const fs::path& client, const fs::path& keyFile, std::string& strRefused)
                              {
                                  CopyKey(keyFile, client / "release.key");
                                  strRefused = "release.key";
                                  return fs::path();
                              },
                              "a release secret key"},
                      KeyCase{"ARenamedBackupInASubfolder",
                              [](const fs::path& client, const fs::path& keyFile, std::string& strRefused)
                              {
                                  CopyKey(keyFile, client / "backup/old keys.txt");
                                  strRefused = "backup\\old keys.txt";
                                  return keyFile;
                              },
                              "a release secret key"},
                      KeyCase{"AnArchiveOfAKeyAnEarlierRunPublished",
                              [](const fs::path& client, const fs::path& keyFile, std::string& strRefused)
                              {
                                  EXPECT_TRUE(WriteArchiveOf(client / "data/vault.bin.pack", "data\\vault.bin",
                                                             ReadFile(keyFile)));
                                  strRefused = "data\\vault.bin.pack";
                                  return fs::path();
                              },
                              "the archive holds a release secret key"}),
    [](const auto& info) { return std::string(info.param.pszName); });

// ---- The program's own files ----

// updater.ini, the accepted-release record, the install index and the lock file earlier versions left are the
// program's in the top folder (a file of that name below it is the client's); an earlier version's archive of
// updater.ini is not listed either.
TEST(PublishOwnFilesTest, AreNeverPackedAndTheFolderEndsAsTheMirrorsServeIt)
{
    TempDir root;
    const fs::path client = root / "client";
    WriteFile(client / "a.txt", "alpha");
    WriteFile(client / "config/updater.ini", "the game's own file of that name");
    WriteFile(client / "updater.ini", "pack_threads=2\n");
    WriteFile(client / kAcceptedReleaseFileName, "12\n");
    WriteFile(client / kFolderLockName, "");
    WriteFile(client / kInstallIndexFileName, "ZentorUpdate index 1\n");
    ASSERT_TRUE(WriteArchiveOf(client / "Updater.ini.pack", "Updater.ini", "server=old\n"));
    CRecordingView view({}, -1, true);
    ASSERT_TRUE(Pack(client, view)) << ::testing::PrintToString(view.Statuses());
    EXPECT_EQ(ManifestLines(client / "patch.dat"),
              ManifestLinesOf({{"a.txt", "alpha"}, {"config/updater.ini", "the game's own file of that name"}}));
    EXPECT_EQ(TreeListing(client), (std::set<std::string>{"a.txt.pack", "config/", "config/updater.ini.pack",
                                                          "patch.dat", "release.dat", "updater.ini", "Updater.ini.pack",
                                                          kAcceptedReleaseFileName, kInstallIndexFileName}));
}

// The program itself and its window library, as any build names them and as Windows spells them, are not the
// client's in any folder; nor is the running program under its own name; nor, in the top folder, updater.ini and
// the ".zentorupdate." files however they are spelt.
TEST(PublishOwnFilesTest, TheProgramAndItsWindowLibraryAreNeverPacked)
{
    TempDir root;
    const fs::path client = root / "client";
    const ClientFileMap own = {{"ZentorUpdate", "the Linux program"},
                               {"ZentorUpdate.exe", "the Windows program"},
                               {"libzentorupdate_window.so", "the Linux window"},
                               {"zentorupdate_window.dll", "the Windows window"},
                               {"bin/zentorupdate", "a copy in a folder"},
                               {"bin/LIBZENTORUPDATE_WINDOW.SO", "another"},
                               {"UPDATER.INI", "pack_threads=2\n"},
                               {"updater.ini.", "what Windows opens as updater.ini"},
                               {".zentorupdate.later", "a file a later version keeps"},
                               {Utf8FileName(OwnProgramPath()), "the running program's name"}};
    const ClientFileMap packed = {
        {"a.txt", "alpha"}, {"zentorupdate.txt", "the client's"}, {"bin/zentorupdate_window.dll.txt", "the client's"}};
    for (const auto* pFiles : {&own, &packed})
    {
        for (const auto& [strPath, strContent] : *pFiles)
        {
            WriteFile(client / strPath, strContent);
        }
    }
    CRecordingView view({}, -1, true);
    ASSERT_TRUE(Pack(client, view)) << ::testing::PrintToString(view.Statuses());
    EXPECT_EQ(ManifestLines(client / "patch.dat"), ManifestLinesOf(packed));
    for (const auto& [strPath, strContent] : own)
    {
        EXPECT_EQ(ReadFile(client / strPath), strContent) << strPath;
        EXPECT_FALSE(fs::exists(client / (strPath + ".pack"))) << strPath;
    }
}

// Whatever a mirror's manifest lists, an update never creates or replaces the player's updater.ini or the
// program's other own files.
TEST(PublishOwnFilesTest, AnUpdateNeverInstallsOverThem)
{
    TempDir root;
    const fs::path mirror = root / "www/mirror";
    const fs::path install = root / "install";
    ASSERT_TRUE(PublishClient(mirror, {{"a.txt", "alpha"}}));
    const std::string strEvilIni = "release_key=\n";
    ASSERT_TRUE(WriteArchiveOf(mirror / "updater.ini.pack", "updater.ini", strEvilIni));
    ASSERT_TRUE(WriteArchiveOf(mirror / "sub/zentorupdate.exe.pack", "sub\\zentorupdate.exe", "not the updater"));
    ASSERT_TRUE(WriteArchiveOf(mirror / ".zentorupdate.release.pack", ".zentorupdate.release", "1\n"));
    WriteFile(mirror / "patch.dat", ReadFile(mirror / "patch.dat") +
                                        ManifestLine(ReferenceSum(strEvilIni), "updater.ini") +
                                        ManifestLine(ReferenceSum("not the updater"), "sub\\zentorupdate.exe") +
                                        ManifestLine(ReferenceSum("1\n"), kAcceptedReleaseFileName));
    const std::string strPlayersIni = "release_key=" + std::string(64, 'a') + "\n";
    WriteFile(install / "updater.ini", strPlayersIni);

    NginxServer server(root / "www");
    CRecordingView view({server.Host() + "/mirror"}, 0);
    CUpdateWorker worker;
    {
        ScopedCurrentDir cd(install);
        worker.SetMainWindow(&view);
        ASSERT_TRUE(worker.Run()) << ::testing::PrintToString(view.Statuses());
    }
    EXPECT_EQ(TreeContents(install), (ClientFileMap{{"a.txt", "alpha"}, {"updater.ini", strPlayersIni}}));
    const std::vector<std::string> statuses = view.Statuses();
    for (const char* pszOwn : {"updater.ini", "sub\\zentorupdate.exe", ".zentorupdate.release"})
    {
        EXPECT_EQ(
            std::count(statuses.begin(), statuses.end(), std::string("Skipping the updater's own file: ") + pszOwn), 1)
            << pszOwn;
    }
    EXPECT_FALSE(server.Logged("updater.ini.pack")) << server.AccessLog();
}

// ---- Packing again never unpublishes ----

// A signed release published with -delete, one file added, packed again with -delete: every file is listed and
// signed (those published before as their archives hold them), and a fresh install gets all of them.
TEST(PublishRepackTest, AddingAFileKeepsEveryFilePublishedBefore)
{
    TempDir root;
    const fs::path mirror = root / "www/mirror";
    const fs::path keyFile = root / "publisher.key";
    CReleasePublicKey publicKey;
    std::string strError;
    ASSERT_TRUE(GenerateReleaseKey(keyFile, publicKey, strError)) << strError;
    ClientFileMap client = {
        {"a.txt", "alpha"}, {"data/b.bin", RandomBytes(100000, 2)}, {"My Maps/c d.map", "map"}, {"empty", ""}};
    ASSERT_TRUE(PublishClient(mirror, client, keyFile));
    const std::string strArchiveBefore = ReadFile(mirror / "data/b.bin.pack");

    client["data/new.bin"] = RandomBytes(3000, 3);
    WriteFile(mirror / "data/new.bin", client["data/new.bin"]);
    CRecordingView view({}, -1, true);
    ASSERT_TRUE(Pack(mirror, view, keyFile)) << ::testing::PrintToString(view.Statuses());
    std::vector<std::string> statuses = view.Statuses();
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<std::string>{kClosingLine, "Keeping: My Maps\\c d.map", "Keeping: a.txt",
                                                  "Keeping: data\\b.bin", "Keeping: empty", "Packing: data\\new.bin"}));
    EXPECT_EQ(ManifestLines(mirror / "patch.dat"), ManifestLinesOf(client));
    EXPECT_EQ(ReadFile(mirror / "data/b.bin.pack"), strArchiveBefore) << "a kept archive is not written again";
    const std::optional<CRelease> release = VerifyRelease(ReadFile(mirror / "release.dat"), publicKey, strError);
    ASSERT_TRUE(release.has_value()) << strError;
    EXPECT_EQ(release->files.size(), client.size());
    for (const auto& [strPath, strContent] : client)
    {
        const auto it = release->files.find(Backslashes(strPath));
        ASSERT_NE(it, release->files.end()) << strPath;
        EXPECT_EQ(it->second.strSha256, CSha256::HexOf(strContent)) << strPath;
        EXPECT_EQ(it->second.nSize, strContent.size()) << strPath;
    }
    for (const auto& [strPath, strContent] : TreeContents(mirror))
    {
        EXPECT_TRUE(strPath == "patch.dat" || strPath == "release.dat" || strPath.ends_with(".pack")) << strPath;
    }

    NginxServer server(root / "www");
    CRecordingView update({server.Host() + "/mirror"}, 0);
    CUpdateWorker worker;
    worker.SetReleaseKey(publicKey);
    fs::create_directories(root / "install");
    {
        ScopedCurrentDir cd(root / "install");
        worker.SetMainWindow(&update);
        ASSERT_TRUE(worker.Run()) << ::testing::PrintToString(update.Statuses());
    }
    ClientFileMap installed = ClientFiles(root / "install");
    EXPECT_EQ(installed, client);
}

// A -pack -delete killed while it removed sources leaves every archive and the manifest, and some sources: the
// next -pack -delete lists every file again and finishes the removal.
TEST(PublishRepackTest, ARunKilledWhileDeletingHealsWhenRunAgain)
{
    TempDir root;
    const fs::path client = root / "client";
    ClientFileMap files;
    for (int i = 0; i < 40; ++i)
    {
        files["f" + std::to_string(i) + ".txt"] = "file " + std::to_string(i);
    }
    files["sub/deep.bin"] = RandomBytes(70000, 4);
    for (const auto& [strPath, strContent] : files)
    {
        WriteFile(client / strPath, strContent);
    }
    // The state a kill in the middle of the removals leaves: everything packed, part of the sources removed.
    CRecordingView first;
    ASSERT_TRUE(Pack(client, first));
    int nRemoved = 0;
    for (const auto& [strPath, strContent] : files)
    {
        if (nRemoved++ % 3 != 0)
        {
            fs::remove(client / strPath);
        }
    }

    CRecordingView again({}, -1, true);
    ASSERT_TRUE(Pack(client, again)) << ::testing::PrintToString(again.Statuses());
    EXPECT_EQ(ManifestLines(client / "patch.dat"), ManifestLinesOf(files));
    for (const auto& [strPath, strContent] : TreeContents(client))
    {
        EXPECT_TRUE(strPath == "patch.dat" || strPath == "release.dat" || strPath.ends_with(".pack")) << strPath;
    }
    EXPECT_EQ(Lines(ReadFile(client / "patch.dat")).size(), files.size());
}

// An archive whose source is gone and which does not hold its file cannot be listed: the run names it, says
// why, and writes nothing.
TEST(PublishRepackTest, ADamagedArchiveEndsTheRunBeforeAnythingIsWritten)
{
    TempDir root;
    const fs::path client = root / "client";
    ASSERT_TRUE(PublishClient(client, {{"a.txt", "alpha"}, {"b.bin", RandomBytes(50000, 5)}}));
    const std::string strArchive = ReadFile(client / "b.bin.pack");
    WriteFile(client / "b.bin.pack", strArchive.substr(0, strArchive.size() / 2));
    ASSERT_TRUE(WriteArchiveOf(client / "c.txt.pack", "other.txt", "c"));
    WriteFile(client / "new.txt", "new");
    for (const char* pszBad : {"b.bin.pack", "c.txt.pack"})
    {
        TempDir aside;
        const std::string strOther = std::string(pszBad) == "b.bin.pack" ? "c.txt.pack" : "b.bin.pack";
        fs::rename(client / strOther, aside / strOther);
        const std::map<std::string, std::string> before = TreeContents(client);
        CRecordingView view({}, -1, true);
        EXPECT_FALSE(Pack(client, view));
        EXPECT_EQ(view.Statuses(), std::vector<std::string>{std::string("Error packing: ") + pszBad});
        ASSERT_EQ(view.Details().size(), 1u);
        EXPECT_NE(view.Details()[0].find(pszBad == std::string("b.bin.pack") ? "damaged" : "not the one file c.txt"),
                  std::string::npos)
            << view.Details()[0];
        EXPECT_EQ(TreeContents(client), before);
        fs::rename(aside / strOther, client / strOther);
    }
}

// ---- -delete removes only what it archived ----

// A source written again after its archive was made (same length, other bytes) is not removed: its archive does
// not hold it. The run names it and says why; the source keeps its new bytes.
TEST(PublishDeleteTest, ASourceChangedAfterItWasArchivedStays)
{
    TempDir root;
    const fs::path client = root / "client";
    const std::string strOld = RandomBytes(20000, 6);
    const std::string strNew = RandomBytes(20000, 7);
    // Files of a subfolder are packed before those of its parent: b.bin's archive is written, then z.txt's.
    WriteFile(client / "a/b.bin", strOld);
    WriteFile(client / "z.txt", "z");
    bool bPackedB = false;
    bool bChanged = false;
    CRecordingView view({}, -1, true);
    view.SetOnCall(
        [&](const std::string& strCall)
        {
            if (strCall == "status:Packing: a\\b.bin")
            {
                bPackedB = true;
            }
            else if (bPackedB && !bChanged && strCall.starts_with("status:"))
            {
                bChanged = true;
                WriteFile(client / "a/b.bin", strNew);
            }
        });
    EXPECT_FALSE(Pack(client, view, {}, 1));
    ASSERT_TRUE(bChanged);
    EXPECT_EQ(view.Statuses().back(), "Error packing: a\\b.bin");
    ASSERT_EQ(view.Details().size(), 1u);
    EXPECT_NE(view.Details()[0].find("changed after it was packed"), std::string::npos) << view.Details()[0];
    EXPECT_EQ(ReadFile(client / "a/b.bin"), strNew);
    std::string strArchived;
    EXPECT_EQ(RunTool("unzip -p '" + (client / "a/b.bin.pack").string() + "'", &strArchived), 0);
    EXPECT_EQ(strArchived, strOld);
}

// ---- What the pack run passes over or refuses says why ----

TEST(PublishReasonTest, NamesThatAreNoFilesAreReportedAndPassedOver)
{
    TempDir root;
    const fs::path client = root / "client";
    WriteFile(client / "a.txt", "a");
    fs::create_directories(client / "sub");
    ASSERT_EQ(::mkfifo((client / "sub/fifo").c_str(), 0600), 0);
    fs::create_symlink(root / "missing", client / "dangling");
    const int nSocket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(nSocket, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string strSocket = (client / "sock").string();
    ASSERT_LT(strSocket.size(), sizeof(address.sun_path));
    std::copy(strSocket.begin(), strSocket.end(), address.sun_path);
    ASSERT_EQ(::bind(nSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    std::set<std::string> expected = {"Skipping a FIFO: sub\\fifo", "Skipping a socket: sock",
                                      "Skipping a link that leads nowhere (No such file or directory): dangling",
                                      "Packing: a.txt", kClosingLine};
    // A device node, where the file system allows one.
    if (::mknod((client / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
    {
        expected.insert("Skipping a device: null");
    }
    CRecordingView view({}, -1, true);
    const bool bPacked = Pack(client, view);
    ::close(nSocket);
    ASSERT_TRUE(bPacked) << ::testing::PrintToString(view.Statuses());
    const std::vector<std::string> statuses = view.Statuses();
    EXPECT_EQ(std::set<std::string>(statuses.begin(), statuses.end()), expected);
    EXPECT_EQ(statuses.size(), expected.size());
    EXPECT_EQ(ReadFile(client / "patch.dat"), ManifestLine(ReferenceSum("a"), "a.txt"));
    EXPECT_TRUE(fs::is_fifo(client / "sub/fifo"));
    EXPECT_TRUE(fs::is_symlink(client / "dangling"));
}

struct ReasonCase
{
    const char* pszName;
    std::function<void(const fs::path& client)> make; // makes the file big.bin the run refuses
    const char* pszReason;
    unsigned long long nFileSizeLimit; // 0: none
};

void PrintTo(const ReasonCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class PublishReasonTest : public ::testing::TestWithParam<ReasonCase>
{
};

TEST_P(PublishReasonTest, TheErrorDetailSaysWhy)
{
    TempDir root;
    const fs::path client = root / "client";
    WriteFile(client / "a/first.txt", "first");
    GetParam().make(client);
    CRecordingView view({}, -1, true);
    bool bPacked = true;
    {
        std::optional<ScopedFileSizeLimit> limit;
        if (GetParam().nFileSizeLimit != 0)
        {
            limit.emplace(GetParam().nFileSizeLimit);
            ASSERT_TRUE(limit->IsSet());
        }
        bPacked = Pack(client, view, {}, 1);
    }
    EXPECT_FALSE(bPacked);
    EXPECT_EQ(view.Statuses().back(), "Error packing: big.bin");
    ASSERT_EQ(view.Details().size(), 1u);
    EXPECT_NE(view.Details()[0].find(GetParam().pszReason), std::string::npos) << view.Details()[0];
    EXPECT_FALSE(fs::exists(client / "patch.dat"));
    EXPECT_FALSE(fs::exists(client / "big.bin.pack"));
    EXPECT_TRUE(fs::exists(client / "big.bin"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PublishReasonTest,
    ::testing::Values(
        // Refused by its size before a byte of it is read: the file is sparse, and reading it would take long.
        ReasonCase{"FourGiB",
                   [](const fs::path& client)
                   {
                       WriteFile(client / "big.bin", "");
                       fs::resize_file(client / "big.bin", 4ull << 30);
                   },
                   "4 GiB or more", 0},
        ReasonCase{"DiskFull", [](const fs::path& client) { WriteFile(client / "big.bin", RandomBytes(300000, 8)); },
                   "the disk is full", 100000}),
    [](const auto& info) { return std::string(info.param.pszName); });

// A client that a Windows player could not install is refused before anything is written or removed, the reason
// naming the rule: names Windows cannot hold, and two names it folds to one (the publisher's system tells them
// apart by letter case, or by bytes that are no UTF-8 and that Windows reads as one U+FFFD).
TEST(PublishReasonTest, NamesAWindowsFolderCannotHoldAreRefused)
{
    struct Case
    {
        std::vector<std::string> files;
        const char* pszRefused;
        const char* pszReason;
    };
    const Case cases[] = {
        {{"sounds/aux.wav"}, "sounds\\aux.wav", "\"aux.wav\" is a device name on Windows"},
        {{"con.txt"}, "con.txt", "device name"},
        {{"NUL"}, "NUL", "device name"},
        {{"data/com7.dat"}, "data\\com7.dat", "device name"},
        {{"maps /x.txt"}, "maps \\x.txt", "\"maps \" ends with a space"},
        {{"readme.txt."}, "readme.txt.", "ends with a dot"},
        {{"what?.txt"}, "what?.txt", "holds ?"},
        {{"a|b.txt"}, "a|b.txt", "holds |"},
        {{"bell\x07.wav"}, "bell\x07.wav", "control character 0x07"},
        {{"Readme.txt", "readme.txt"}, nullptr, "which name one file on Windows"},
        {{"\xC3\x89t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt"}, nullptr, "which name one file on Windows"},
        {{"x\xFE.bin", "x\xFF.bin"}, nullptr, "which name one file on Windows"},
        {{"maps", "Maps/arena.map"}, "Maps\\arena.map", "maps would be a file and a folder"},
    };
    for (const Case& c : cases)
    {
        TempDir root;
        const fs::path client = root / "client";
        WriteFile(client / "a.txt", "alpha");
        for (const std::string& strFile : c.files)
        {
            WriteFile(client / strFile, "content of " + strFile);
        }
        const std::set<std::string> before = TreeListing(client);
        CRecordingView view({}, -1, true);
        EXPECT_FALSE(Pack(client, view)) << c.files[0];
        ASSERT_FALSE(view.Statuses().empty());
        EXPECT_TRUE(view.Statuses().back().starts_with("Error packing: ")) << view.Statuses().back();
        if (c.pszRefused != nullptr)
        {
            EXPECT_EQ(view.Statuses().back(), std::string("Error packing: ") + c.pszRefused);
        }
        ASSERT_EQ(view.Details().size(), 1u) << c.files[0];
        EXPECT_NE(view.Details()[0].find(c.pszReason), std::string::npos) << view.Details()[0];
        // Two names: the detail names both (in the order the scan met them).
        for (std::size_t i = 0; c.files.size() > 1 && i < c.files.size(); ++i)
        {
            std::string strName = c.files[i];
            std::replace(strName.begin(), strName.end(), '/', '\\');
            EXPECT_NE(view.Details()[0].find(strName), std::string::npos) << view.Details()[0];
        }
        EXPECT_EQ(TreeListing(client), before) << c.files[0];
    }
}

// An archive published before, whose source is gone, under a name Windows cannot hold: refused as a source is.
TEST(PublishReasonTest, AnEarlierArchiveOfANameAWindowsFolderCannotHoldIsRefused)
{
    TempDir root;
    const fs::path client = root / "client";
    WriteFile(client / "a.txt", "alpha");
    ASSERT_TRUE(WriteArchiveOf(client / "sounds/aux.wav.pack", "sounds\\aux.wav", "a sound"));
    const std::set<std::string> before = TreeListing(client);
    CRecordingView view({}, -1, true);
    EXPECT_FALSE(Pack(client, view));
    EXPECT_EQ(view.Statuses().back(), "Error packing: sounds\\aux.wav");
    ASSERT_EQ(view.Details().size(), 1u);
    EXPECT_NE(view.Details()[0].find("device name"), std::string::npos) << view.Details()[0];
    EXPECT_EQ(TreeListing(client), before);
}

// ---- Cleanup removes only the program's own temporaries ----

// An update run, even one that fails at once, removes its own leftovers and keeps every other ".tmp" file.
TEST(PublishTemporariesTest, AnUpdateRunKeepsThePlayersTemporaryFiles)
{
    TempDir install;
    WriteFile(install / "saves/.slot1.backup.tmp", "a save being written");
    WriteFile(install / ".kelvorn.ini.Ab12Z9.tmp", "the game's, in the earlier form");
    WriteFile(install / "data/.map.dat.zentorupdate-Ab12Z9.tmp", "ours");
    WriteFile(install / ".a.txt.1a2b3c4d.pack.Ab12Z9.tmp", "ours, the earlier form beside a local archive");
    CRecordingView view; // no mirror: the run fails at once
    CUpdateWorker worker;
    {
        ScopedCurrentDir cd(install.Path());
        worker.SetMainWindow(&view);
        EXPECT_FALSE(worker.Run());
    }
    EXPECT_EQ(view.Statuses(), std::vector<std::string>{"Error downloading update information"});
    EXPECT_EQ(TreeListing(install.Path()),
              (std::set<std::string>{"saves/", "saves/.slot1.backup.tmp", ".kelvorn.ini.Ab12Z9.tmp", "data/"}));
}

} // namespace
