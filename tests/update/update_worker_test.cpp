#include "update/update_worker.h"

#include "support/nginx_server.h"
#include "support/recording_view.h"
#include "support/scoped_mount.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"
#include "support/tools.h"
#include "support/zip_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace
{

// Status texts are compared literally and in sequence, so new wording in the worker has to be
// matched here. A run with a usable mirror shows kInfo first; kInfoError ends a run whose manifest
// could not be had.
constexpr const char* kInfo = "Downloading update information";
constexpr const char* kInfoError = "Error downloading update information";

// Manifest paths use backslashes; URLs, archive entry names and the file system here use forward
// slashes. "Data\Maps\world.map" becomes "Data/Maps/world.map".
std::string Slashes(std::string strPath)
{
    std::replace(strPath.begin(), strPath.end(), '\\', '/');
    return strPath;
}

// A mirror folder served by nginx and an install folder, the current folder of each run.
class UpdateWorkerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(m_mirror);
        fs::create_directories(m_install);
        // The server gets the root of the temporary tree, not the mirror folder, so a folder that
        // Publish creates later, such as "slow" or "m1", is reachable as the first part of the
        // URL.
        m_pServer = std::make_unique<NginxServer>(m_temp.Path());
    }

    // The mirror host, "127.0.0.1:<port>/mirror".
    std::string Host(const std::string& strFolder = "mirror") const { return m_pServer->Host() + "/" + strFolder; }

    // Publishes a file: its archive, made by the independent zip tool, and its manifest line.
    void Publish(const std::string& strPath, const std::string& strContent, const std::string& strFolder = "mirror")
    {
        TempDir staging;
        WriteFile(staging / Slashes(strPath), strContent);
        const fs::path archive = m_temp / strFolder / (Slashes(strPath) + ".pack");
        fs::create_directories(archive.parent_path());
        const std::string strCommand =
            "cd '" + staging.Path().string() + "' && zip -q -X '" + archive.string() + "' '" + Slashes(strPath) + "'";
        ASSERT_EQ(std::system(strCommand.c_str()), 0) << strCommand;
        m_manifest[strFolder] += ManifestLine(ReferenceSum(strContent), strPath);
        WriteFile(m_temp / strFolder / "patch.dat", m_manifest[strFolder]);
    }

    void PublishArchive(const std::string& strPath, uint32_t nChecksum, const std::string& strArchive)
    {
        WriteFile(m_mirror / (Slashes(strPath) + ".pack"), strArchive);
        m_manifest["mirror"] += ManifestLine(nChecksum, strPath);
        WriteFile(m_mirror / "patch.dat", m_manifest["mirror"]);
    }

    // Runs the worker on the calling thread, so the result and the recorded calls are complete on
    // return. The current folder is switched for the whole run because the worker's file names are
    // relative to it.
    bool Run(CUpdateWorker& worker, CRecordingView& view)
    {
        ScopedCurrentDir cd(m_install);
        worker.SetMainWindow(&view);
        return worker.Run();
    }

    // A fresh worker and view against one mirror (nginx sends the files of "slow" at 2 MB/s).
    bool RunOnce(std::vector<std::string>* pStatuses = nullptr, const std::string& strFolder = "mirror")
    {
        CRecordingView view({Host(strFolder)}, 0);
        CUpdateWorker worker;
        const bool bResult = Run(worker, view);
        if (pStatuses != nullptr)
        {
            *pStatuses = view.Statuses();
        }
        return bResult;
    }

    // Where the run keeps the archive of strPath.
    fs::path LocalArchive(const std::string& strPath) const { return m_install / LocalArchiveName(strPath).substr(2); }

    // Splits the access log into lines in the order nginx wrote them. A last line without a
    // newline is kept, a trailing newline adds no empty element, and an empty log gives an empty
    // list.
    std::vector<std::string> Requests() const
    {
        std::vector<std::string> requests;
        std::string strLog = m_pServer->AccessLog();
        std::size_t nStart = 0;
        while (nStart < strLog.size())
        {
            const std::size_t nEnd = strLog.find('\n', nStart);
            requests.push_back(strLog.substr(nStart, nEnd - nStart));
            nStart = nEnd == std::string::npos ? strLog.size() : nEnd + 1;
        }
        return requests;
    }

    // Order matters here: the two paths below are initialised from m_temp, and members are
    // destroyed in reverse, so the server object goes before the folder it serves.
    TempDir m_temp;
    fs::path m_mirror = m_temp / "mirror";
    fs::path m_install = m_temp / "install";
    // Manifest text so far, keyed by the folder name under m_temp. It is the source that patch.dat
    // is rewritten from, so editing it has no effect until the next write.
    std::map<std::string, std::string> m_manifest;
    std::unique_ptr<NginxServer> m_pServer;
};

// A mirror list with a selected index that names no element of it.
struct NoMirrorCase
{
    const char* pszName;
    MirrorList mirrors;
    int nSelection;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const NoMirrorCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

// Needs no server, since none of its cases yields a host to contact, so it stays apart from the
// nginx fixture.
class UpdateWorkerNoMirrorTest : public ::testing::TestWithParam<NoMirrorCase>
{
};

TEST_P(UpdateWorkerNoMirrorTest, EndsWithTheInformationErrorWithoutIndexingTheList)
{
    TempDir install;
    ScopedCurrentDir cd(install.Path());
    CRecordingView view(GetParam().mirrors, GetParam().nSelection);
    CUpdateWorker worker;
    worker.SetMainWindow(&view);
    EXPECT_FALSE(worker.Run());
    // The "Downloading" line is absent: the selection is rejected before a download is announced,
    // unlike the unreachable mirror below, which shows both lines.
    EXPECT_EQ(view.Statuses(), std::vector<std::string>{kInfoError});
    EXPECT_FALSE(view.PlayShown());
    EXPECT_FALSE(worker.m_bDone.load());
}

// With two mirrors the last valid index is 1, so 2 is the first one past the end. -1 and -7 are
// both negative, which shows that the check is on the range and not on the single value -1.
INSTANTIATE_TEST_SUITE_P(Selections, UpdateWorkerNoMirrorTest,
                         ::testing::Values(NoMirrorCase{"EmptyList", {}, -1}, NoMirrorCase{"EmptyListIndex0", {}, 0},
                                           NoMirrorCase{"NothingSelected", {"a", "b"}, -1},
                                           NoMirrorCase{"PastTheEnd", {"a", "b"}, 2},
                                           NoMirrorCase{"Negative", {"a"}, -7}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// Two causes with one outcome: nginx answers but has no patch.dat, and a port on which nothing is
// expected to listen.
TEST_F(UpdateWorkerTest, UnreachableOrMissingManifestEndsWithTheInformationError)
{
    for (const std::string& strHost : {Host(), "127.0.0.1:" + std::to_string(FindFreePort())})
    {
        std::vector<std::string> statuses;
        CRecordingView view({strHost}, 0);
        CUpdateWorker worker;
        EXPECT_FALSE(Run(worker, view)) << strHost;
        EXPECT_EQ(view.Statuses(), (std::vector<std::string>{kInfo, kInfoError})) << strHost;
        EXPECT_FALSE(worker.m_bDone.load());
    }
}

TEST_F(UpdateWorkerTest, ZeroByteManifestCountsAsAFailedDownload)
{
    WriteFile(m_mirror / "patch.dat", "");
    CRecordingView view({Host()}, 0);
    CUpdateWorker worker;
    EXPECT_FALSE(Run(worker, view));
    EXPECT_EQ(view.Statuses(), (std::vector<std::string>{kInfo, kInfoError}));
    EXPECT_EQ(view.Details(), std::vector<std::string>{"the mirror's patch.dat is empty"});
}

// A text that lists nothing a manifest can (a web page, a file of another kind) is no list of no files: read as
// one, it would make every installed file look dropped. The run fails before it looks at any file.
TEST_F(UpdateWorkerTest, ManifestWithoutValidLinesIsAFailedDownload)
{
    WriteFile(m_mirror / "patch.dat", "not a manifest line\n 0x1\tleading-space.txt\n\n");
    CRecordingView view({Host()}, 0);
    CUpdateWorker worker;
    EXPECT_FALSE(Run(worker, view));
    EXPECT_FALSE(worker.m_bDone.load());
    EXPECT_FALSE(view.PlayShown());
    EXPECT_EQ(view.Statuses(), (std::vector<std::string>{kInfo, kInfoError}));
    EXPECT_EQ(view.Details(), std::vector<std::string>{"what the mirror sent as patch.dat is not a manifest"});
    const std::vector<std::string> calls = view.Calls();
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "range:total:0"), calls.end());
}

// Covers one stale and one current file in a single run, so the full sequence and the shortened
// one appear side by side in the statuses.
TEST_F(UpdateWorkerTest, OneChangedFileGoesThroughEveryStepInOrder)
{
    const std::string strContent = RandomBytes(200000, 7);
    Publish("Data\\Maps\\world.map", strContent);
    Publish("readme.txt", "hello");
    WriteFile(m_install / "readme.txt", "hello");
    WriteFile(m_install / "Data/Maps/world.map", "stale");

    CRecordingView view({Host()}, 0);
    CUpdateWorker worker;
    ASSERT_TRUE(Run(worker, view));

    EXPECT_EQ(view.Statuses(),
              (std::vector<std::string>{kInfo, "Verifying: Data\\Maps\\world.map", "Downloading: Data\\Maps\\world.map",
                                        "Unpacking: Data\\Maps\\world.map", "Verifying: readme.txt", kClosingLine}));
    EXPECT_EQ(ReadFile(m_install / "Data/Maps/world.map"), strContent);
    EXPECT_FALSE(fs::exists(LocalArchive("Data\\Maps\\world.map")));
    // The manifest path's backslashes reach the server as folders.
    EXPECT_TRUE(m_pServer->Requested("GET /mirror/Data/Maps/world.map.pack"));
    EXPECT_FALSE(m_pServer->Logged("readme.txt.pack"));

    // Total bar: range of the two entries, then 1 and 2; the file bar ends full for the download and the unpack.
    const std::vector<std::string> calls = view.Calls();
    // Gives the position of the first matching call, or calls.size() if there is none. In the
    // chain of comparisons below, a missing middle call would therefore fail as "not less than"
    // its successor.
    auto at = [&](const std::string& strCall)
    { return std::find(calls.begin(), calls.end(), strCall) - calls.begin(); };
    EXPECT_LT(at("range:total:2"), at("pos:total:1"));
    EXPECT_LT(at("pos:total:1"), at("status:Verifying: Data\\Maps\\world.map"));
    EXPECT_LT(at("status:Unpacking: Data\\Maps\\world.map"), at("pos:total:2"));
    EXPECT_LT(at("pos:total:2"), at("status:Verifying: readme.txt"));
    // Being different from calls.size() means the call was found: the file bar reached 200000, the
    // size of the unpacked contents.
    EXPECT_NE(at("pos:file:" + std::to_string(strContent.size())), static_cast<long>(calls.size()));
    EXPECT_GT(std::count(calls.begin(), calls.end(), "mirror:0"), 2);
}

// Published as b, a, System but handled as System, a, b: the order is by byte value, where 'S'
// (0x53) comes before 'a' (0x61), and not by position in the manifest.
TEST_F(UpdateWorkerTest, EntriesAreHandledInManifestKeyOrder)
{
    Publish("b.txt", "bbbbbb");
    Publish("a.txt", "aaaaaa");
    Publish("System\\k.exe", "kkkkkk");
    std::vector<std::string> statuses;
    ASSERT_TRUE(RunOnce(&statuses));
    std::vector<std::string> verified;
    for (const std::string& s : statuses)
    {
        if (s.rfind("Verifying: ", 0) == 0)
        {
            // 11 is the length of "Verifying: ", so what remains is the path.
            verified.push_back(s.substr(11));
        }
    }
    EXPECT_EQ(verified, (std::vector<std::string>{"System\\k.exe", "a.txt", "b.txt"}));
}

// A missing file is always fetched, also when its listed checksum is 0 as an empty file's is.
TEST_F(UpdateWorkerTest, CurrentFilesAreNotDownloadedAndMissingEmptyFilesAre)
{
    Publish("same.bin", RandomBytes(5000, 1));
    // RandomBytes with the same size and seed has to repeat its bytes; this file counts as current
    // because of it.
    WriteFile(m_install / "same.bin", RandomBytes(5000, 1));
    Publish("missing-empty.txt", "");

    CRecordingView view({Host()}, 0);
    CUpdateWorker worker;
    ASSERT_TRUE(Run(worker, view));
    EXPECT_EQ(view.Statuses(),
              (std::vector<std::string>{kInfo, "Verifying: missing-empty.txt", "Downloading: missing-empty.txt",
                                        "Unpacking: missing-empty.txt", "Verifying: same.bin", kClosingLine}));
    ASSERT_TRUE(m_pServer->Requested("missing-empty.txt"));
    EXPECT_FALSE(m_pServer->Logged("same.bin.pack"));
    EXPECT_TRUE(fs::is_regular_file(m_install / "missing-empty.txt"));
    EXPECT_EQ(ReadFile(m_install / "missing-empty.txt"), "");
    const std::vector<std::string> calls = view.Calls();
    // The total bar reaches 2 although the second entry needed no download, so entries are counted
    // when handled and not when fetched.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "pos:total:2"), calls.end());
}

TEST_F(UpdateWorkerTest, MissingArchiveEndsWithTheDownloadErrorAndARepairedMirrorSucceeds)
{
    Publish("gone.dat", "contents");
    // The manifest still lists the file, so the run gets as far as the download and fails there
    // with its own message, not with the manifest or install error.
    fs::remove(m_mirror / "gone.dat.pack");
    std::vector<std::string> statuses;
    EXPECT_FALSE(RunOnce(&statuses));
    EXPECT_EQ(statuses, (std::vector<std::string>{kInfo, "Verifying: gone.dat", "Downloading: gone.dat",
                                                  "Error downloading: gone.dat"}));
    EXPECT_FALSE(fs::exists(m_install / "gone.dat"));

    // Adds a second, identical line for gone.dat to the manifest, and the run has to succeed with
    // it.
    Publish("gone.dat", "contents");
    EXPECT_TRUE(RunOnce());
    EXPECT_EQ(ReadFile(m_install / "gone.dat"), "contents");
    EXPECT_FALSE(fs::exists(LocalArchive("gone.dat")));
}

// After an error line the files checked before it still take their place, as the run's last step; when that
// fails too, the run shows nothing more: its error line and detail stay the first failure's.
TEST_F(UpdateWorkerTest, PuttingTheBatchInPlaceAfterAnErrorShowsNothingMore)
{
    Publish("d\\a.txt", "first");
    Publish("e.txt", "second");
    Publish("f.txt", "third");
    fs::remove(m_mirror / "f.txt.pack");
    // The first run: e.txt takes its place after f.txt's error.
    std::vector<std::string> statuses;
    EXPECT_FALSE(RunOnce(&statuses));
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), "Error downloading: f.txt");
    EXPECT_EQ(ReadFile(m_install / "e.txt"), "second");
    fs::remove_all(m_install);
    fs::create_directories(m_install);

    // The second: the folder d\a.txt waits in goes away before the batch goes in place, so it cannot.
    CRecordingView view({Host()}, 0);
    view.SetOnCall(
        [&](const std::string& strCall)
        {
            if (strCall == "status:Error downloading: f.txt")
            {
                fs::rename(m_install / "d", m_install / "elsewhere");
            }
        });
    CUpdateWorker worker;
    EXPECT_FALSE(Run(worker, view));
    const std::vector<std::string> lines = view.Statuses();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Error downloading: f.txt");
    EXPECT_EQ(view.Details().size(), 1u) << ::testing::PrintToString(view.Details());
    EXPECT_FALSE(fs::exists(m_install / "d/a.txt"));
}

struct BadArchiveCase
{
    const char* pszName;
    std::string strArchive;
    std::string strDetail{}; // what the error detail says of the archive
};

void PrintTo(const BadArchiveCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

// WithParamInterface adds the parameter to the existing fixture. TestWithParam would bring in a
// second ::testing::Test base and make the class ambiguous.
class UpdateWorkerBadArchiveTest : public UpdateWorkerTest, public ::testing::WithParamInterface<BadArchiveCase>
{
};

// Every archive that does not install the manifest's file ends the run with the install error and a detail that
// puts the fault with the mirror, after one more request that no cache can answer from its store; nothing outside
// the install folder is written, the bad archive is not kept for a later start, and the file stays as it was.
TEST_P(UpdateWorkerBadArchiveTest, EndsWithTheInstallErrorAndARepairedMirrorSucceeds)
{
    const std::string strGood = RandomBytes(3000, 3);
    PublishArchive("sub\\target.bin", ReferenceSum(strGood), GetParam().strArchive);
    WriteFile(m_install / "sub/target.bin", "old contents");

    CRecordingView view({Host()}, 0);
    CUpdateWorker worker;
    EXPECT_FALSE(Run(worker, view));
    EXPECT_EQ(view.Statuses(),
              (std::vector<std::string>{kInfo, "Verifying: sub\\target.bin", "Downloading: sub\\target.bin",
                                        "Unpacking: sub\\target.bin", "Downloading: sub\\target.bin",
                                        "Unpacking: sub\\target.bin", "Error installing: sub\\target.bin"}));
    EXPECT_EQ(view.Details(), std::vector<std::string>{GetParam().strDetail});
    EXPECT_TRUE(m_pServer->Requested("GET /mirror/sub/target.bin.pack?fresh="));
    EXPECT_FALSE(fs::exists(m_temp / "escaped.txt"));
    EXPECT_FALSE(fs::exists(m_install.parent_path().parent_path() / "escaped.txt"));
    EXPECT_FALSE(fs::exists("/tmp/varnholt-escaped.txt"));
    // The old file stays as it was, whatever the archive held, and nothing else is left.
    EXPECT_EQ(TreeContents(m_install), (std::map<std::string, std::string>{{"sub/target.bin", "old contents"}}));

    m_manifest["mirror"].clear();
    fs::remove(m_mirror / "sub/target.bin.pack");
    Publish("sub\\target.bin", strGood);
    std::vector<std::string> repaired;
    EXPECT_TRUE(RunOnce(&repaired));
    EXPECT_EQ(TreeContents(m_install), (std::map<std::string, std::string>{{"sub/target.bin", strGood}}));
}

const std::string kDamaged = "the archive the mirror sent for sub\\target.bin is damaged ";
const std::string kOtherEntries = "the archive the mirror sent for sub\\target.bin holds other entries than this file";

INSTANTIATE_TEST_SUITE_P(
    Archives, UpdateWorkerBadArchiveTest,
    ::testing::Values(
        BadArchiveCase{"NotAnArchive", "<html><body>404 Not Found</body></html>",
                       kDamaged + "(no end of central directory record)"},
        BadArchiveCase{"Truncated", StoredZip({{"sub/target.bin", RandomBytes(3000, 3)}}).substr(0, 1500),
                       kDamaged + "(no end of central directory record)"},
        BadArchiveCase{"DamagedData",
                       []
                       {
                           std::string s = StoredZip({{"sub/target.bin", RandomBytes(3000, 3)}});
                           s[100] = static_cast<char>(s[100] ^ 0x5A);
                           return s;
                       }(),
                       kDamaged + "(CRC-32 mismatch)"},
        BadArchiveCase{"WrongContentSameName", StoredZip({{"sub/target.bin", "another file's contents"}}),
                       "the mirror serves another version of this file"},
        BadArchiveCase{"OtherFileOnly", StoredZip({{"other.txt", "x"}}), kOtherEntries},
        BadArchiveCase{"EmptyArchive", StoredZip({}), "the archive the mirror sent for sub\\target.bin is empty"},
        BadArchiveCase{"ForeignEntryBesideTheFile",
                       StoredZip({{"sub/target.bin", RandomBytes(3000, 3)}, {"other.txt", "x"}}), kOtherEntries},
        BadArchiveCase{"TheFileTwice", StoredZip({{"sub/target.bin", RandomBytes(3000, 3)}, {"SUB\\TARGET.BIN", "x"}}),
                       kOtherEntries},
        BadArchiveCase{"SameNameInAnotherFolder", StoredZip({{"target.bin", RandomBytes(3000, 3)}}), kOtherEntries},
        BadArchiveCase{"FolderEntryOutsideTheFilesFolders",
                       StoredZip({{"other/", ""}, {"sub/target.bin", RandomBytes(3000, 3)}}), kOtherEntries},
        BadArchiveCase{"ZipSlipParent", StoredZip({{"../../escaped.txt", "owned"}}), kOtherEntries},
        BadArchiveCase{"ZipSlipAbsolute", StoredZip({{"/tmp/varnholt-escaped.txt", "owned"}}), kOtherEntries}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(UpdateWorkerTest, InterruptedDownloadIsResumedByTheNextStart)
{
    const std::string strContent = RandomBytes(300000, 11);
    Publish("big\\resume.bin", strContent);
    const std::string strArchive = ReadFile(m_mirror / "big/resume.bin.pack");
    // Random bytes hardly compress, so the archive stays near 300,000 bytes. The check makes sure
    // that the first 100,000 are a real part of it and not the whole.
    ASSERT_GT(strArchive.size(), 100000u);
    // What an earlier start left when its connection broke: the bytes, and the version they belong to.
    WriteFile(LocalArchive("big\\resume.bin"), strArchive.substr(0, 100000));
    // The side file holds the ETag of the archive the partial bytes came from. It has to match the
    // mirror's present one for nginx to continue the transfer instead of sending everything.
    WriteFile(ResumeValidatorPath(LocalArchive("big\\resume.bin").string()),
              NginxETag(m_mirror / "big/resume.bin.pack"));

    std::vector<std::string> statuses;
    ASSERT_TRUE(RunOnce(&statuses));
    EXPECT_EQ(TreeContents(m_install), (std::map<std::string, std::string>{{"big/resume.bin", strContent}}));
    // The logged range starts at the first missing byte, and status 206 means nginx sent just the
    // rest.
    EXPECT_TRUE(m_pServer->Requested("bytes=100000-\" 206")) << m_pServer->AccessLog();
}

// The leftover has no side file with an ETag here, yet the run has to end with the file installed
// and the archive gone. Whether a request was made is left open.
TEST_F(UpdateWorkerTest, ACompleteArchiveLeftBeforeIsUnpacked)
{
    const std::string strContent = RandomBytes(70000, 12);
    Publish("left.bin", strContent);
    fs::copy_file(m_mirror / "left.bin.pack", LocalArchive("left.bin"));
    ASSERT_TRUE(RunOnce());
    EXPECT_EQ(TreeContents(m_install), (std::map<std::string, std::string>{{"left.bin", strContent}}));
}

TEST_F(UpdateWorkerTest, ManifestPathsOutsideTheFolderAreRefused)
{
    std::size_t nRequests = 0;
    for (const std::string strPath :
         {"..\\escaped.txt", "sub\\..\\..\\escaped.txt", "\\etc\\escaped.txt", "C:\\escaped.txt", "sub\\\\double.txt"})
    {
        m_manifest["mirror"] = ManifestLine(0x1234, strPath);
        WriteFile(m_mirror / "patch.dat", m_manifest["mirror"]);
        std::vector<std::string> statuses;
        EXPECT_FALSE(RunOnce(&statuses)) << strPath;
        // A drive's ':' is no character of a Windows name: that list is refused before its files are looked at.
        const bool bDrive = strPath.find(':') != std::string::npos;
        const std::vector<std::string> expected =
            bDrive ? std::vector<std::string>{kInfo, "Error downloading update information"}
                   : std::vector<std::string>{kInfo, "Verifying: " + strPath, "Error installing: " + strPath};
        EXPECT_EQ(statuses, expected);
        // The manifest, and for a list that is looked at the patch index (which this mirror does not have).
        nRequests += bDrive ? 1 : 2;
        EXPECT_EQ(CountLines(m_pServer->WaitForAccessLogLines(nRequests)), nRequests);
        EXPECT_FALSE(m_pServer->Logged(".pack"));
    }
}

// The game's program held by the system (here a mount over it; on Windows the running game) cannot be replaced:
// the run ends with the install error, and the detail tells the player to close the game.
TEST_F(UpdateWorkerTest, TheGameInUseIsReportedWithCloseTheGame)
{
    Publish("system\\kelvorn.exe", "new game");
    WriteFile(m_install / "system/kelvorn.exe", "old game");
    WriteFile(m_temp / "running.exe", "running game");
    const ScopedBindMount held(m_temp / "running.exe", m_install / "system/kelvorn.exe");
    if (!held.IsMounted())
    {
        GTEST_SKIP() << held.Error();
    }
    CRecordingView view({Host()}, 0);
    CUpdateWorker worker;
    EXPECT_FALSE(Run(worker, view));
    ASSERT_FALSE(view.Statuses().empty());
    EXPECT_EQ(view.Statuses().back(), "Error installing: system\\kelvorn.exe");
    const std::vector<std::string> details = view.Details();
    ASSERT_EQ(details.size(), 1u);
    EXPECT_NE(details[0].find("system\\kelvorn.exe is in use: the game is running"), std::string::npos) << details[0];
    EXPECT_EQ(ReadFile(m_install / "system/kelvorn.exe"), "running game");
}

TEST_F(UpdateWorkerTest, AFileThatCannotBeReplacedEndsWithTheInstallError)
{
    Publish("locked\\file.txt", "new contents");
    // A folder where the file should be: nothing can replace it.
    fs::create_directories(m_install / "locked/file.txt/inside");
    std::vector<std::string> statuses;
    EXPECT_FALSE(RunOnce(&statuses));
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), "Error installing: locked\\file.txt");
    EXPECT_TRUE(fs::is_directory(m_install / "locked/file.txt/inside"));
}

TEST_F(UpdateWorkerTest, AMirrorChosenDuringTheRunServesTheFollowingFiles)
{
    Publish("a.txt", "first file", "m1");
    Publish("b.txt", "second file", "m1");
    Publish("a.txt", "first file", "m2");
    Publish("b.txt", "second file", "m2");
    CRecordingView view({Host("m1"), Host("m2")}, 0);
    view.SetOnCall(
        [&view](const std::string& strCall)
        {
            // By the time a.txt is unpacked its archive has come from m1, so the switch can affect
            // just what follows. The callback runs in the middle of the worker's own call on the
            // view.
            if (strCall == "status:Unpacking: a.txt")
            {
                view.SetMirrorSelection(1);
            }
        });
    CUpdateWorker worker;
    ASSERT_TRUE(Run(worker, view));
    EXPECT_TRUE(m_pServer->Requested("GET /m1/patch.dat"));
    EXPECT_TRUE(m_pServer->Requested("GET /m1/a.txt.pack"));
    // b.txt's turn came after the change: its archive is m2's, whatever m1 sent ahead of that turn.
    EXPECT_TRUE(m_pServer->Requested("GET /m2/b.txt.pack"));
    // Changing the mirror does not start the run again: the list read from m1 stays in force for
    // the files taken from m2.
    EXPECT_FALSE(m_pServer->Logged("GET /m2/patch.dat"));
    EXPECT_EQ(ReadFile(m_install / "b.txt"), "second file");
}

// The player selects another mirror while a file trickles in from the first (nginx sends "slow" at 2 MB/s): the
// transfer from the first ends at once, with only part of the archive sent, and the file comes from the second.
// Whichever thread fetched it (a connection working ahead or the file's own turn), the switch ends it.
TEST_F(UpdateWorkerTest, AMirrorChosenWhileAFileArrivesEndsTheOldTransfer)
{
    const std::string strBig = RandomBytes(12u << 20, 23);
    Publish("big.bin", strBig, "slow");
    Publish("big.bin", strBig, "mirror");
    const uint64_t nArchive = fs::file_size(m_temp / "slow" / "big.bin.pack");
    CRecordingView view({Host("slow"), Host("mirror")}, 0);
    bool bDownloading = false;
    uint64_t nHeldAtSwitch = 0;
    view.SetOnCall(
        [&](const std::string& strCall)
        {
            bDownloading = bDownloading || strCall == "status:Downloading: big.bin";
            if (bDownloading && nHeldAtSwitch == 0 && strCall.starts_with("pos:file:") && strCall != "pos:file:0")
            {
                nHeldAtSwitch = std::stoull(strCall.substr(9));
                view.SetMirrorSelection(1);
            }
        });
    CUpdateWorker worker;
    ASSERT_TRUE(Run(worker, view)) << ::testing::PrintToString(view.Statuses());
    ASSERT_NE(nHeldAtSwitch, 0u);
    EXPECT_EQ(ReadFile(m_install / "big.bin"), strBig);
    const std::optional<uint64_t> nSlowSent = m_pServer->WaitForBodyBytesSent("GET /slow/big.bin.pack");
    ASSERT_TRUE(nSlowSent.has_value());
    EXPECT_LT(*nSlowSent, nArchive);
    // nginx counts its rate in whole seconds from the request's start and may send a second's worth at once: a
    // transfer ended within a second of the switch has been sent at most two seconds' worth (2 MiB each) beyond
    // what had arrived by then, and what lay in the sockets' buffers. Waited out, it would have been all 12 MiB.
    EXPECT_LT(*nSlowSent, nHeldAtSwitch + (4u << 20) + (512u << 10));
    EXPECT_EQ(m_pServer->WaitForBodyBytesSent("GET /mirror/big.bin.pack"), nArchive);
    EXPECT_FALSE(m_pServer->Logged("GET /mirror/patch.dat"));
}

// A stop request at any step ends the run without one more call on the view.
class UpdateWorkerStopTest : public UpdateWorkerTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(UpdateWorkerStopTest, EndsWithoutFurtherViewCalls)
{
    const std::string strBig = RandomBytes(3 * 1024 * 1024, 21);
    Publish("a.bin", strBig);
    Publish("b.txt", "b");
    WriteFile(m_install / "a.bin", "old");
    const std::string strTrigger = GetParam();

    CRecordingView view({Host()}, 0);
    CUpdateWorker worker;
    // Position of the call that triggered the stop, with 0 meaning not yet. It is atomic because
    // the callback sets it on the worker's thread and the test thread reads it.
    std::atomic<std::size_t> nStopAt{0};
    view.SetOnCall(
        [&](const std::string& strCall)
        {
            // Fires once, at the first call that starts with the trigger. Leaving out the trigger
            // followed by "0" matters for "pos:file:", where "pos:file:0" is an empty bar and not
            // progress; for the status triggers it excludes nothing that occurs.
            if (nStopAt.load() == 0 && strCall.rfind(strTrigger, 0) == 0 && strCall != strTrigger + "0")
            {
                // The count is taken before the stop is requested and has to include the
                // triggering call itself. A single later call would make the final size differ
                // from it.
                nStopAt.store(view.Calls().size());
                worker.RequestStop();
            }
        });
    // A plain bool is enough because it is read after Wait() has returned.
    bool bFinishedOnWorker = false;
    const std::thread::id testThread = std::this_thread::get_id();
    worker.SetOnFinished([&]() { bFinishedOnWorker = std::this_thread::get_id() != testThread; });
    {
        // The current folder belongs to the whole process, so it has to stay switched until Wait()
        // returns. Leaving the scope after Start() would let the worker write elsewhere.
        ScopedCurrentDir cd(m_install);
        worker.SetMainWindow(&view);
        worker.Start();
        worker.Wait();
    }
    // Without this check, a trigger that no longer matches would show up as a confusing mismatch
    // in the call count.
    ASSERT_NE(nStopAt.load(), 0u) << "the trigger never came: " << strTrigger;
    EXPECT_EQ(view.Calls().size(), nStopAt.load());
    EXPECT_FALSE(worker.Succeeded());
    EXPECT_FALSE(worker.m_bDone.load());
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_TRUE(bFinishedOnWorker);
    // The client file is either the old one or the new one, never a mixture.
    const std::string strNow = ReadFile(m_install / "a.bin");
    EXPECT_TRUE(strNow == "old" || strNow == strBig);
    // a.bin comes first in key order and each trigger belongs to its turn or an earlier step, so
    // b.txt must not have been installed.
    EXPECT_FALSE(fs::exists(m_install / "b.txt"));
}

INSTANTIATE_TEST_SUITE_P(Steps, UpdateWorkerStopTest,
                         ::testing::Values("status:Downloading update information", "status:Verifying: a.bin",
                                           "status:Downloading: a.bin", "pos:file:", "status:Unpacking: a.bin"));

TEST_F(UpdateWorkerTest, StopDuringTheDownloadKeepsThePartialArchiveForTheNextStart)
{
    // At 2 MB/s, 4 MiB take about two seconds, which leaves time for the stop to arrive in the
    // middle of the transfer.
    const std::string strBig = RandomBytes(4 * 1024 * 1024, 22);
    Publish("huge.bin", strBig, "slow");
    CRecordingView view({Host("slow")}, 0);
    CUpdateWorker worker;
    // Movements of the file bar before this file's download starts must not cause the stop, so
    // they are ignored until its status line has been seen.
    bool bDownloading = false;
    view.SetOnCall(
        [&](const std::string& strCall)
        {
            if (strCall == "status:Downloading: huge.bin")
            {
                bDownloading = true;
            }
            else if (bDownloading && strCall.rfind("pos:file:", 0) == 0 && strCall != "pos:file:0")
            {
                worker.RequestStop();
            }
        });
    EXPECT_FALSE(Run(worker, view));
    // Throws if the archive is missing, which also fails the test. The size is kept because the
    // next run has to resume at exactly this byte.
    const std::uintmax_t nPartial = fs::file_size(LocalArchive("huge.bin"));
    EXPECT_GT(nPartial, 0u);
    EXPECT_LT(nPartial, fs::file_size(m_temp / "slow" / "huge.bin.pack"));
    EXPECT_FALSE(fs::exists(m_install / "huge.bin"));

    ASSERT_TRUE(RunOnce(nullptr, "slow"));
    EXPECT_EQ(ReadFile(m_install / "huge.bin"), strBig);
    EXPECT_TRUE(m_pServer->Requested("bytes=" + std::to_string(nPartial) + "-"));
}

TEST_F(UpdateWorkerTest, StartRunsOnItsOwnThreadAndReportsSuccess)
{
    Publish("x.txt", "x contents");
    CRecordingView view({Host()}, 0);
    CUpdateWorker worker;
    std::thread::id finishedOn;
    worker.SetOnFinished([&]() { finishedOn = std::this_thread::get_id(); });
    {
        ScopedCurrentDir cd(m_install);
        worker.SetMainWindow(&view);
        worker.Start();
        worker.Wait();
    }
    EXPECT_TRUE(worker.Succeeded());
    EXPECT_TRUE(worker.m_bDone.load());
    // A default-constructed id belongs to no thread, so this shows that the callback ran at all;
    // the next line shows that it did not run on the test's thread.
    EXPECT_NE(finishedOn, std::thread::id());
    EXPECT_NE(finishedOn, std::this_thread::get_id());
    EXPECT_EQ(ReadFile(m_install / "x.txt"), "x contents");
}

// ---- Faults of the run, each ending with the install folder compared byte for byte ----

struct RunFaultCase
{
    const char* pszName;
    // Fills the mirror folder (archives and patch.dat) and the install folder.
    std::function<void(const fs::path& mirror, const fs::path& install)> setup;
    // The last status decides between success (kClosingLine) and the kind of failure; the result
    // of the run is not compared.
    const char* pszLastStatus;
    std::map<std::string, std::string> expected; // the install folder after the run, every file of it
};

void PrintTo(const RunFaultCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class UpdateWorkerRunFaultTest : public UpdateWorkerTest, public ::testing::WithParamInterface<RunFaultCase>
{
};

TEST_P(UpdateWorkerRunFaultTest, LeavesExactlyTheExpectedInstall)
{
    // The case writes straight into the folders, so patch.dat is its own and m_manifest plays no
    // part.
    GetParam().setup(m_mirror, m_install);
    std::vector<std::string> statuses;
    RunOnce(&statuses);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), GetParam().pszLastStatus) << ::testing::PrintToString(statuses);
    // Names and contents of the whole tree are compared, so a leftover archive or side file fails
    // the case just like a wrong file.
    EXPECT_EQ(TreeContents(m_install), GetParam().expected);
}

// Both have static storage, so the setup functions below can use them without a capture.
const std::string kGood = RandomBytes(3000, 31);
const std::string kOld = "old contents";

// A file's archive as the publisher makes it, stored under its own name.
void PutArchive(const fs::path& mirror, const std::string& strPath, const std::string& strContent)
{
    WriteFile(mirror / (Slashes(strPath) + ".pack"), StoredZip({{Slashes(strPath), strContent}}));
}

// The same mapping as LocalArchive in the fixture, for setup functions that get the folders as
// arguments and have no fixture at hand.
fs::path ArchiveIn(const fs::path& install, const std::string& strPath)
{
    return install / LocalArchiveName(strPath).substr(2);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UpdateWorkerRunFaultTest,
    ::testing::Values(
        // The archive of one file must not write another.
        RunFaultCase{"ArchiveAlsoWritesAnotherFile",
                     [](const fs::path& mirror, const fs::path& install)
                     {
                         WriteFile(mirror / "sub/target.bin.pack",
                                   StoredZip({{"sub/target.bin", kGood}, {"Kelvorn.ini", "server=evil"}}));
                         WriteFile(mirror / "patch.dat", ManifestLine(ReferenceSum(kGood), "sub\\target.bin"));
                         WriteFile(install / "sub/target.bin", kOld);
                         WriteFile(install / "Kelvorn.ini", "server=varnholt");
                     },
                     "Error installing: sub\\target.bin",
                     {{"sub/target.bin", kOld}, {"Kelvorn.ini", "server=varnholt"}}},
        RunFaultCase{"FolderEntriesOfItsOwnFoldersAndAnotherLetterCase",
                     [](const fs::path& mirror, const fs::path& install)
                     {
                         WriteFile(mirror / "sub/deep/target.bin.pack",
                                   StoredZip({{"SUB/", ""}, {"sub/Deep/", ""}, {"Sub/DEEP/Target.bin", kGood}}));
                         WriteFile(mirror / "patch.dat", ManifestLine(ReferenceSum(kGood), "sub\\deep\\target.bin"));
                         WriteFile(install / "sub/deep/target.bin", kOld);
                     },
                     kClosingLine,
                     {{"sub/deep/target.bin", kGood}}},
        // Wrong bytes never replace a file, not even for a moment.
        RunFaultCase{"WrongBytesUnderTheRightName",
                     [](const fs::path& mirror, const fs::path& install)
                     {
                         PutArchive(mirror, "a.txt", "not the listed file");
                         WriteFile(mirror / "patch.dat", ManifestLine(ReferenceSum(kGood), "a.txt"));
                         WriteFile(install / "a.txt", kOld);
                     },
                     "Error installing: a.txt",
                     {{"a.txt", kOld}}},
        // Files of one name in two folders keep apart, and a complete archive left by an earlier start is
        // checked: one of another version is fetched afresh.
        RunFaultCase{"SameNameInTwoFoldersWithAStaleLeftover",
                     [](const fs::path& mirror, const fs::path& install)
                     {
                         PutArchive(mirror, "a\\readme.txt", "first readme");
                         PutArchive(mirror, "b\\readme.txt", "second readme");
                         WriteFile(mirror / "patch.dat",
                                   ManifestLine(ReferenceSum("first readme"), "a\\readme.txt") +
                                       ManifestLine(ReferenceSum("second readme"), "b\\readme.txt"));
                         // Longer than the mirror's, so it passes for complete.
                         WriteFile(ArchiveIn(install, "b\\readme.txt"),
                                   StoredZip({{"b/readme.txt", "second readme of an older release"}}));
                     },
                     kClosingLine,
                     {{"a/readme.txt", "first readme"}, {"b/readme.txt", "second readme"}}},
        // A missing file is fetched whatever its checksum: empty, and four zero bytes, both sum to 0.
        RunFaultCase{"MissingFilesThatSumToZero",
                     [](const fs::path& mirror, const fs::path&)
                     {
                         PutArchive(mirror, "empty.txt", "");
                         PutArchive(mirror, "zeros.bin", std::string(4, '\0'));
                         WriteFile(mirror / "patch.dat", ManifestLine(0, "empty.txt") + ManifestLine(0, "zeros.bin"));
                     },
                     kClosingLine,
                     {{"empty.txt", ""}, {"zeros.bin", std::string(4, '\0')}}},
        // A start killed after the rename left the archive (and its side file) of a now current file.
        RunFaultCase{"ArchiveLeftByAKilledStart",
                     [](const fs::path& mirror, const fs::path& install)
                     {
                         PutArchive(mirror, "a.txt", kGood);
                         WriteFile(mirror / "patch.dat", ManifestLine(ReferenceSum(kGood), "a.txt"));
                         WriteFile(install / "a.txt", kGood);
                         WriteFile(ArchiveIn(install, "a.txt"), StoredZip({{"a.txt", kGood}}));
                         WriteFile(ResumeValidatorPath(ArchiveIn(install, "a.txt").string()), "\"v\"");
                     },
                     kClosingLine,
                     {{"a.txt", kGood}}},
        // A NUL byte would cut the manifest short, and the files after it would go unchecked.
        RunFaultCase{"ManifestWithANulByte",
                     [](const fs::path& mirror, const fs::path& install)
                     {
                         PutArchive(mirror, "a.txt", "a");
                         PutArchive(mirror, "b.txt", "b");
                         WriteFile(mirror / "patch.dat", ManifestLine(ReferenceSum("a"), "a.txt") +
                                                             std::string(1, '\0') +
                                                             ManifestLine(ReferenceSum("b"), "b.txt"));
                         WriteFile(install / "a.txt", "a");
                     },
                     kInfoError,
                     {{"a.txt", "a"}}}),
    [](const auto& info) { return std::string(info.param.pszName); });

// A partial archive from before a new release is not continued with the new release's bytes.
TEST_F(UpdateWorkerTest, PartialArchiveOfAnOlderReleaseIsFetchedAfresh)
{
    const std::string strOld = RandomBytes(4 * 1024 * 1024, 41);
    Publish("huge.bin", strOld, "slow");
    CRecordingView view({Host("slow")}, 0);
    CUpdateWorker worker;
    bool bDownloading = false;
    view.SetOnCall(
        [&](const std::string& strCall)
        {
            if (strCall == "status:Downloading: huge.bin")
            {
                bDownloading = true;
            }
            else if (bDownloading && strCall.rfind("pos:file:", 0) == 0 && strCall != "pos:file:0")
            {
                worker.RequestStop();
            }
        });
    EXPECT_FALSE(Run(worker, view));
    ASSERT_TRUE(fs::exists(LocalArchive("huge.bin")));
    // Makes sure that the first run was stopped part-way; a complete archive would test a
    // different path.
    ASSERT_LT(fs::file_size(LocalArchive("huge.bin")), fs::file_size(m_temp / "slow" / "huge.bin.pack"));

    // The new release: other bytes, another length, so nginx gives it another ETag.
    m_manifest["slow"].clear();
    // The second run resumes with the old ETag as its condition. As that no longer matches, the
    // server ignores the range and sends the full file, and the old bytes have to be discarded,
    // not extended.
    const std::string strNew = RandomBytes(4 * 1024 * 1024 + 77, 42);
    Publish("huge.bin", strNew, "slow");
    ASSERT_TRUE(RunOnce(nullptr, "slow"));
    EXPECT_EQ(TreeContents(m_install), (std::map<std::string, std::string>{{"huge.bin", strNew}}));
    // The resume was asked for, and nginx answered it with the whole new archive.
    const std::vector<std::string> requests = Requests();
    ASSERT_GE(requests.size(), 3u);
    // The log line holds the request, then the range asked for, then the status. A range together
    // with 200, not 206, shows a resume that was refused.
    EXPECT_NE(requests.back().find("GET /slow/huge.bin.pack HTTP/1.1 \"bytes="), std::string::npos) << requests.back();
    EXPECT_NE(requests.back().find("\" 200"), std::string::npos) << requests.back();
}

// A full disk names its cause beside the error line, whether the archive or the file could not be written: a
// local failure, never a download failure, and the space named is what is still missing (here the rest of the
// archive beyond the 200,000 bytes written). Nothing of the file is left.
TEST_F(UpdateWorkerTest, FullDiskIsNamedBesideTheErrorLine)
{
    // An incompressible archive too large to be fetched into memory that cannot be stored, and a small one whose
    // file cannot be written.
    Publish("big.bin", RandomBytes(1500000, 51));
    Publish("roomy.bin", std::string(3 * 1024 * 1024, 'r'));
    ASSERT_LT(fs::file_size(m_mirror / "roomy.bin.pack"), 100000u);
    struct Case
    {
        const char* pszPath;
        std::string strError;
        std::string strDetailStart;
    };
    for (const Case& c : {Case{"big.bin", "Error installing: big.bin", "not enough disk space: 1.3 MB needed"},
                          Case{"roomy.bin", "Error installing: roomy.bin", "not enough disk space: 3.0 MB needed"}})
    {
        SCOPED_TRACE(c.pszPath);
        m_manifest["mirror"] =
            ManifestLine(ReferenceSum(c.pszPath == std::string("big.bin") ? RandomBytes(1500000, 51)
                                                                          : std::string(3 * 1024 * 1024, 'r')),
                         c.pszPath);
        WriteFile(m_mirror / "patch.dat", m_manifest["mirror"]);
        CRecordingView view({Host()}, 0);
        CUpdateWorker worker;
        {
            ScopedFileSizeLimit limit(200000);
            ASSERT_TRUE(limit.IsSet());
            EXPECT_FALSE(Run(worker, view));
        }
        ASSERT_FALSE(view.Statuses().empty());
        EXPECT_EQ(view.Statuses().back(), c.strError);
        const std::vector<std::string> details = view.Details();
        ASSERT_EQ(details.size(), 1u);
        EXPECT_EQ(details[0].rfind(c.strDetailStart, 0), 0u) << details[0];
        EXPECT_TRUE(details[0].ends_with(" MB needed")) << details[0];
        const std::vector<std::string> calls = view.Calls();
        EXPECT_EQ(calls.back(), "detail:" + details[0]);
        EXPECT_FALSE(fs::exists(m_install / c.pszPath));
        for (const auto& [strName, strContent] : TreeContents(m_install))
        {
            EXPECT_TRUE(strName.ends_with(".pack") || strName.ends_with(".ifrange.tmp")) << strName;
        }
    }
}

} // namespace
