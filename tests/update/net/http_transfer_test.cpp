/*
 * Runs text, memory and file downloads over loopback connections and checks the result, the local
 * file, the progress calls and the requests sent. The first half asks a real nginx that serves a
 * temporary folder and reads its access log; the second half asks a server that plays scripted
 * replies, with pauses, cut bodies and contradictory heads. A file download leaves a side file
 * with the validator and the length beside the local file, and many tests write or read it to
 * steer whether the next call continues, starts afresh or asks nothing. Timeouts, environment
 * variables and the current folder belong to the whole process, so tests that change them also put
 * them back.
 */
#include "update/net/http_transfer.h"

#include "support/fault_server.h"
#include "support/nginx_server.h"
#include "support/scoped_mount.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "update/net/http_timeouts.h"
#include "update/net/transfer_failure.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace fs = std::filesystem;

namespace
{

// Records the progress a transfer reports, as range (the length) and position calls.
class CRecordingProgress : public CTransferProgress
{
public:
    struct Call
    {
        // True for the range call, where n is the whole length; false for a position, where n is
        // the number of bytes held.
        bool bRange;
        uint64_t n;
        bool operator==(const Call&) const = default;
    };

    std::vector<Call> m_calls;
    // Runs inside the transfer's own progress call, which lets a test act in the middle of a body,
    // such as requesting a stop.
    std::function<void(uint64_t)> m_onPos;

    // Leaves two entries, the range and then the starting position, so a file of 3000 bytes that
    // is already complete records {true, 3000} and {false, 3000}.
    void OnTransferStart(uint64_t nLength, uint64_t nHeld) override
    {
        m_calls.push_back({true, nLength});
        OnTransferPos(nHeld);
    }
    void OnTransferPos(uint64_t nHeld) override
    {
        m_calls.push_back({false, nHeld});
        // Calling an empty std::function throws, and most tests set none.
        if (m_onPos)
        {
            m_onPos(nHeld);
        }
    }
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CRecordingProgress; a failed comparison then prints "range 3000" instead of raw bytes.
void PrintTo(const CRecordingProgress::Call& call, std::ostream* os)
{
    *os << (call.bRange ? "range " : "pos ") << call.n;
}

// The bar gets its range, then the starting position, then positions that grow by at most nStep up to nLength.
void ExpectProgress(const std::vector<CRecordingProgress::Call>& calls, uint64_t nLength, uint64_t nStart,
                    uint64_t nStep)
{
    // Fatal, since the next two lines index the vector. It leaves just this helper, and the
    // calling test goes on.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], (CRecordingProgress::Call{true, nLength}));
    EXPECT_EQ(calls[1], (CRecordingProgress::Call{false, nStart}));
    uint64_t nLast = nStart;
    for (std::size_t i = 2; i < calls.size(); ++i)
    {
        ASSERT_FALSE(calls[i].bRange) << "call " << i;
        // Growth is strict, so a repeated position fails. A position that went backwards fails the
        // next check too, because the unsigned difference wraps to a huge number.
        EXPECT_GT(calls[i].n, nLast) << "call " << i;
        EXPECT_LE(calls[i].n - nLast, nStep) << "call " << i;
        nLast = calls[i].n;
    }
    // With no calls after the first two this compares nStart with nLength, so a transfer that
    // reported no further progress passes only if it began at the end.
    EXPECT_EQ(nLast, nLength);
}

// Printable text, so that a text transfer keeps every byte.
std::string Letters(std::size_t n)
{
    std::string s(n, 'a');
    for (std::size_t i = 0; i < n; ++i)
    {
        // 7 and 26 share no factor, so each row of 26 holds every letter once, and i / 26 shifts
        // the next row by one: index 0 gives 'a', 1 gives 'h', 26 gives 'b'. The pattern repeats
        // after 676 letters, and 4096 is no multiple of that, so a lost or doubled 4096-byte piece
        // shows.
        s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    }
    return s;
}

std::vector<std::string> LogLines(const std::string& strLog)
{
    std::vector<std::string> lines;
    std::size_t nPos = 0;
    while (nPos < strLog.size())
    {
        const std::size_t nEnd = strLog.find('\n', nPos);
        // For a last line without a newline nEnd is npos, and nEnd - nPos is a count beyond the
        // end, which substr clips to the rest of the string.
        lines.push_back(strLog.substr(nPos, nEnd - nPos));
        nPos = nEnd == std::string::npos ? strLog.size() : nEnd + 1;
    }
    return lines;
}

// The access log's lines once it holds at least nCount of them; nginx logs a request the client gave up on
// only when it notices, so this waits a little for it.
std::vector<std::string> LoggedRequests(const NginxServer& server, std::size_t nCount)
{
    return LogLines(server.WaitForAccessLogLines(nCount));
}

// ---- Against a real nginx ----

class HttpTransferNginxTest : public ::testing::Test
{
protected:
    void SetUp() override { m_server.emplace(m_root.Path()); }
    std::string Url(const std::string& strPath) const { return m_server->Url(strPath); }

    TempDir m_root;
    TempDir m_work;
    // Declared after m_root, so it is destroyed before it: the server goes before the folder it
    // serves. It is optional because it is built in SetUp, from the path of that folder.
    std::optional<NginxServer> m_server;
};

TEST_F(HttpTransferNginxTest, TextArrivesWholeWithProgress)
{
    // The sizes lie on both sides of 4096, the largest step by which the position of a text
    // transfer may grow.
    for (std::size_t nSize : {1u, 4095u, 4096u, 4097u, 100000u})
    {
        SCOPED_TRACE(nSize);
        const std::string strBody = Letters(nSize);
        WriteFile(m_root / "patch.dat", strBody);
        CRecordingProgress progress;
        EXPECT_EQ(DownloadText(Url("/patch.dat"), {&progress}).body.value_or(""), strBody);
        ExpectProgress(progress.m_calls, nSize, 0, 4096);
        // The same download without a progress receiver, which is optional.
        EXPECT_EQ(DownloadText(Url("/patch.dat")).body.value_or(""), strBody);
    }
}

TEST_F(HttpTransferNginxTest, NulByteEndsItsPiecesContributionToText)
{
    std::string strBody = Letters(10000);
    strBody[10] = '\0';         // the rest of the first 4096 bytes is dropped
    strBody[4096 + 100] = '\0'; // and of the second
    WriteFile(m_root / "patch.dat", strBody);
    // Text is taken in as C strings, one 4096-byte piece at a time: 10 bytes of the first piece,
    // 100 of the second and the remaining 1808 make 1918 of the 10000 bytes.
    const std::string strExpected = strBody.substr(0, 10) + strBody.substr(4096, 100) + strBody.substr(8192);
    EXPECT_EQ(DownloadText(Url("/patch.dat")).body.value_or(""), strExpected);
}

TEST_F(HttpTransferNginxTest, FileArrivesWholeWithProgress)
{
    ScopedCurrentDir cd(m_work.Path());
    for (std::size_t nSize : {1u, 16384u, 1000003u})
    {
        SCOPED_TRACE(nSize);
        const std::string strBody = RandomBytes(nSize, static_cast<unsigned>(nSize));
        WriteFile(m_root / "system/kelvorn.exe.pack", strBody);
        // The file of the previous size must go, or the next download would find a local file to
        // continue. Its side file stays, so the pass also shows that a side file without its file
        // makes nothing complete.
        fs::remove(m_work / "system/kelvorn.exe.pack");
        CRecordingProgress progress;
        // Backslashes separate folders in the URL as well as in the local path: the request
        // reaches system/ on the server and the file lands in system/ below the current folder.
        EXPECT_TRUE(
            DownloadToFile(Url("/system\\kelvorn.exe.pack"), ".\\system\\kelvorn.exe.pack", {&progress}).bComplete);
        EXPECT_EQ(ReadFile(m_work / "system/kelvorn.exe.pack"), strBody);
        ExpectProgress(progress.m_calls, nSize, 0, 65536);
    }
}

TEST_F(HttpTransferNginxTest, PartialFileIsContinuedWithARangeRequest)
{
    struct Case
    {
        std::size_t nSize;
        std::size_t nHave;
    };
    ScopedCurrentDir cd(m_work.Path());
    std::size_t nRequests = 0;
    // The last case lacks a single byte, the smallest continuation there is.
    for (const Case& c : {Case{3000, 1000}, Case{1000003, 300001}, Case{5000, 4999}})
    {
        SCOPED_TRACE(c.nHave);
        const std::string strBody = RandomBytes(c.nSize, 7);
        WriteFile(m_root / "a.pack", strBody);
        WriteFile(m_work / "a.pack", strBody.substr(0, c.nHave));
        // The partial download began under this version of the resource.
        WriteFile(ResumeValidatorPath("a.pack"), NginxETag(m_root / "a.pack"));
        CRecordingProgress progress;
        EXPECT_TRUE(DownloadToFile(Url("/a.pack"), "a.pack", {&progress}).bComplete);
        EXPECT_EQ(ReadFile(m_work / "a.pack"), strBody);
        // The side file stays beside the complete file, now with the resource's length too.
        EXPECT_EQ(ReadFile(ResumeValidatorPath("a.pack")),
                  NginxETag(m_root / "a.pack") + "\n" + std::to_string(c.nSize) + "\n");
        ExpectProgress(progress.m_calls, c.nSize, c.nHave, 65536);
        // The log grows over the loop and each case sends one request, so the count expected grows
        // with it.
        const std::vector<std::string> lines = LoggedRequests(*m_server, ++nRequests);
        ASSERT_EQ(lines.size(), nRequests);
        // A logged line is the request line, the Range header in quotes, with "-" for none, and
        // the status. 206 shows that nginx accepted the validator from the side file.
        EXPECT_EQ(lines.back(), "GET /a.pack HTTP/1.1 \"bytes=" + std::to_string(c.nHave) + "-\" 206");
        // Removes the local file together with its side file, so that the next case does not start
        // from this one's record.
        EXPECT_TRUE(DiscardDownload("a.pack"));
        EXPECT_FALSE(fs::exists(ResumeValidatorPath("a.pack")));
    }
}

TEST_F(HttpTransferNginxTest, LocalFileFoundWithoutRegardToCase)
{
    ScopedCurrentDir cd(m_work.Path());
    const std::string strBody = RandomBytes(50000, 3);
    WriteFile(m_root / "Data/Map.pack", strBody);
    // No side file is written, so this test pins which local file is used, not how much of it is
    // kept.
    WriteFile(m_work / "Data/Map.pack", strBody.substr(0, 20000));
    EXPECT_TRUE(DownloadToFile(Url("/Data\\Map.pack"), "data\\map.pack").bComplete);
    EXPECT_EQ(ReadFile(m_work / "Data/Map.pack"), strBody);
    // A folder in the lower-case spelling would mean that a second file had been created beside
    // the existing one.
    EXPECT_FALSE(fs::exists(m_work / "data"));
}

TEST_F(HttpTransferNginxTest, LocalFileThatReachesTheLengthIsComplete)
{
    ScopedCurrentDir cd(m_work.Path());
    const std::string strBody = RandomBytes(3000, 9);
    WriteFile(m_root / "a.pack", strBody);
    for (const std::string& strLocal : {strBody, strBody + "tail"})
    {
        WriteFile(m_work / "a.pack", strLocal);
        // The side file holds the validator without a length line, so it does not mark the local
        // file as complete and the server has to be asked.
        WriteFile(ResumeValidatorPath("a.pack"), NginxETag(m_root / "a.pack"));
        CRecordingProgress progress;
        EXPECT_TRUE(DownloadToFile(Url("/a.pack"), "a.pack", {&progress}).bComplete);
        // The length alone decides here: the longer file keeps its "tail", and its content is not
        // compared with the resource.
        EXPECT_EQ(ReadFile(m_work / "a.pack"), strLocal);
        // The position is held to the resource's length, 3000, also for the local file of 3004
        // bytes.
        EXPECT_EQ(progress.m_calls, (std::vector<CRecordingProgress::Call>{{true, 3000}, {false, 3000}}));
    }
    // The range past the end is refused; a plain request then tells the length.
    const std::vector<std::string> lines = LoggedRequests(*m_server, 4);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "GET /a.pack HTTP/1.1 \"bytes=3000-\" 416");
    // The status is left out because the client needs just the head of this answer and may hang up
    // during the body. A search from the back limited to position 0 means "starts with".
    EXPECT_EQ(lines[1].rfind("GET /a.pack HTTP/1.1 \"-\" ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "GET /a.pack HTTP/1.1 \"bytes=3004-\" 416");
}

// A file that arrived whole stays complete until it is discarded: a later call (a run stopped or killed before the
// file was used, started again) asks nothing, whether the file came on its own request or after an in-memory limit.
TEST_F(HttpTransferNginxTest, AFileThatArrivedWholeIsCompleteWithoutAnotherRequest)
{
    ScopedCurrentDir cd(m_work.Path());
    // 3 MiB is above the limit of 1 MiB passed below, so this body ends up in the file rather than
    // in memory.
    const std::string strLarge = RandomBytes(3u << 20, 12);
    const std::string strSmall = RandomBytes(5000, 13);
    WriteFile(m_root / "large.pack", strLarge);
    WriteFile(m_root / "small.pack", strSmall);
    ASSERT_TRUE(DownloadToMemoryOrFile(Url("/large.pack"), 1u << 20, "large.pack").bComplete);
    ASSERT_TRUE(DownloadToFile(Url("/small.pack"), "small.pack").bComplete);
    ASSERT_EQ(LoggedRequests(*m_server, 2).size(), 2u);
    for (const auto& [pszName, strBody] : {std::pair{"large.pack", strLarge}, std::pair{"small.pack", strSmall}})
    {
        SCOPED_TRACE(pszName);
        CRecordingProgress progress;
        const CDownload again = DownloadToFile(Url(std::string("/") + pszName), pszName, {&progress});
        EXPECT_TRUE(again.bComplete);
        // Nothing was transferred in this call, although the file is complete and its length is
        // known.
        EXPECT_FALSE(again.info.bFetchedWhole);
        EXPECT_EQ(again.info.nLength, strBody.size());
        EXPECT_EQ(progress.m_calls,
                  (std::vector<CRecordingProgress::Call>{{true, strBody.size()}, {false, strBody.size()}}));
        // Compared inside EXPECT_TRUE, so that a failure does not print megabytes of binary data.
        EXPECT_TRUE(ReadFile(m_work / pszName) == strBody);
    }
    // A request that must not happen cannot be waited for, so the log gets a moment in which a
    // stray one would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(LogLines(m_server->AccessLog()).size(), 2u) << m_server->AccessLog();
    // Once discarded, it is fetched again.
    EXPECT_TRUE(DiscardDownload("small.pack"));
    EXPECT_FALSE(fs::exists(ResumeValidatorPath("small.pack")));
    EXPECT_TRUE(DownloadToFile(Url("/small.pack"), "small.pack").bComplete);
    EXPECT_EQ(LoggedRequests(*m_server, 3).size(), 3u);
}

// A local file longer than the resource may be is none of it: it goes, and the resource is fetched whole.
TEST_F(HttpTransferNginxTest, ALocalFileOverTheCapIsFetchedAfresh)
{
    ScopedCurrentDir cd(m_work.Path());
    const std::string strBody = RandomBytes(20000, 14);
    WriteFile(m_root / "a.pack", strBody);
    WriteFile(m_work / "a.pack", RandomBytes(30000, 15));
    // The side file calls the 30000 bytes complete. The cap of 25000 has to be weighed before that
    // record, or the call would return the wrong file without asking.
    WriteFile(ResumeValidatorPath("a.pack"), NginxETag(m_root / "a.pack") + "\n30000\n");
    const CDownload download = DownloadToFile(Url("/a.pack"), "a.pack", {}, 25000);
    EXPECT_TRUE(download.bComplete);
    EXPECT_TRUE(download.info.bFetchedWhole);
    EXPECT_TRUE(ReadFile(m_work / "a.pack") == strBody);
    const std::vector<std::string> lines = LoggedRequests(*m_server, 1);
    ASSERT_EQ(lines.size(), 1u);
    // No Range: nothing of the oversized file is taken as a beginning.
    EXPECT_EQ(lines[0], "GET /a.pack HTTP/1.1 \"-\" 200");
}

struct LinkCase
{
    const char* pszName;
    bool bAtSideFile;   // the link stands at the side file's name, a partial file at the local file's
    bool bHardLink;     // a second name of the outside file rather than a symbolic link to it
    bool bInMemoryCall; // DownloadToMemoryOrFile with nothing held, rather than DownloadToFile
};

// Adds the parameter through WithParamInterface, because TestWithParam would bring in a second
// ::testing::Test base beside that of the fixture.
class HttpTransferLinkTest : public HttpTransferNginxTest, public ::testing::WithParamInterface<LinkCase>
{
};

// A link standing where a transfer writes, to a file outside the folder, is refused: the transfer fails with ELOOP
// naming the file, nothing is written through it and the link stays.
TEST_P(HttpTransferLinkTest, IsRefusedAndNothingIsWrittenThroughIt)
{
    const LinkCase& c = GetParam();
    ScopedCurrentDir cd(m_work.Path());
    // Larger than the 1 MiB memory limit used below, so the in-memory call also has to turn to the
    // local file, and meets the link during its first request.
    const std::string strBody = RandomBytes(3u << 20, 16);
    WriteFile(m_root / "a.pack", strBody);
    TempDir outside;
    const fs::path target = outside / "precious.txt";
    WriteFile(target, "the player's own file\n");
    const fs::path name = c.bAtSideFile ? fs::path(ResumeValidatorPath("a.pack")) : m_work / "a.pack";
    if (c.bAtSideFile)
    {
        // Without a partial file the side file's name would be the only thing in the folder; here
        // the link has to be met although the local file itself is an ordinary one.
        WriteFile(m_work / "a.pack", strBody.substr(0, 1u << 20));
    }
    if (c.bHardLink)
    {
        // A hard link cannot cross file systems, so both temporary folders have to be on the same
        // one, or this throws.
        fs::create_hard_link(target, name);
    }
    else
    {
        fs::create_symlink(target, name);
    }
    const CDownload download = c.bInMemoryCall ? DownloadToMemoryOrFile(Url("/a.pack"), 1u << 20, "a.pack")
                                               : DownloadToFile(Url("/a.pack"), "a.pack");
    EXPECT_FALSE(download.bComplete);
    // The system reports ELOOP for symbolic links. For a second hard link an open would succeed,
    // so there the transfer has to notice the extra name and report the same error itself.
    EXPECT_EQ(download.info.nLocalErrno, ELOOP);
    if (c.bAtSideFile && !c.bHardLink)
    {
        EXPECT_EQ(download.info.strLocalFile, ResumeValidatorPath("a.pack"));
    }
    EXPECT_EQ(ReadFile(target), "the player's own file\n");
    // fs::exists follows a symbolic link and would judge its target; is_symlink looks at the name
    // itself.
    EXPECT_TRUE(c.bHardLink ? fs::exists(name) : fs::is_symlink(name));
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpTransferLinkTest,
                         ::testing::Values(LinkCase{"LinkAtTheLocalFile", false, false, false},
                                           LinkCase{"LinkAtTheLocalFileOnTheFirstRequest", false, false, true},
                                           LinkCase{"HardLinkAtTheLocalFile", false, true, false},
                                           LinkCase{"HardLinkAtTheLocalFileOnTheFirstRequest", false, true, true},
                                           LinkCase{"LinkAtTheSideFile", true, false, false},
                                           LinkCase{"LinkAtTheSideFileOnTheFirstRequest", true, false, true}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// A body that would leave the disk less than the transfer keeps free is refused at its head, writing nothing.
TEST_F(HttpTransferNginxTest, ABodyThatWouldEatTheReserveIsRefusedAtItsHead)
{
    ScopedCurrentDir cd(m_work.Path());
    WriteFile(m_root / "a.pack", RandomBytes(3u << 20, 17));
    CTransferTarget target;
    target.nKeepFree = 1ull << 62; // more than any disk has
    const CDownload download = DownloadToMemoryOrFile(Url("/a.pack"), 1u << 20, "a.pack", target);
    EXPECT_FALSE(download.bComplete);
    EXPECT_EQ(download.info.nLocalErrno, ENOSPC);
    // The length is known although the body was refused, because the decision falls once the head
    // has been read.
    EXPECT_EQ(download.info.nLength, 3u << 20);
    EXPECT_FALSE(fs::exists(m_work / "a.pack"));
    // The same call with a reserve of 1 MiB succeeds, which shows that the reserve alone caused
    // the refusal.
    target.nKeepFree = 1u << 20;
    EXPECT_TRUE(DownloadToMemoryOrFile(Url("/a.pack"), 1u << 20, "a.pack", target).bComplete);
}

TEST_F(HttpTransferNginxTest, MissingResourceFailsAndLeavesTheLocalFileAlone)
{
    ScopedCurrentDir cd(m_work.Path());
    CRecordingProgress progress;
    EXPECT_EQ(DownloadText(Url("/nothing.dat"), {&progress}).body.value_or(""), "");
    EXPECT_FALSE(DownloadToFile(Url("/nothing.pack"), "nothing.pack", {&progress}).bComplete);
    EXPECT_FALSE(fs::exists(m_work / "nothing.pack"));
    // Now with a partial local file. It has no side file, so the request is for the whole
    // resource, and the 404 must still leave it as it was.
    WriteFile(m_work / "nothing.pack", "partial");
    EXPECT_FALSE(DownloadToFile(Url("/nothing.pack"), "nothing.pack", {&progress}).bComplete);
    EXPECT_EQ(ReadFile(m_work / "nothing.pack"), "partial");
    // One receiver served all three calls: the body of an error page must set neither a range nor
    // a position.
    EXPECT_TRUE(progress.m_calls.empty());
}

TEST_F(HttpTransferNginxTest, LocalPathThatCannotHoldTheFileFails)
{
    ScopedCurrentDir cd(m_work.Path());
    WriteFile(m_root / "a.pack", RandomBytes(5000, 2));
    // A folder at the file's name; the inner folder shows that it was neither emptied nor
    // replaced.
    fs::create_directories(m_work / "folder.pack/inner");
    EXPECT_FALSE(DownloadToFile(Url("/a.pack"), "folder.pack").bComplete);
    EXPECT_TRUE(fs::is_directory(m_work / "folder.pack/inner"));
    WriteFile(m_work / "plain", "file, not a folder");
    // Here the parent of the local path is an ordinary file, so the folder cannot be created.
    EXPECT_FALSE(DownloadToFile(Url("/a.pack"), "plain\\a.pack").bComplete);
    EXPECT_EQ(ReadFile(m_work / "plain"), "file, not a folder");
}

TEST_F(HttpTransferNginxTest, EmptyResource)
{
    ScopedCurrentDir cd(m_work.Path());
    WriteFile(m_root / "empty.pack", "");
    CRecordingProgress progress;
    EXPECT_EQ(DownloadText(Url("/empty.pack"), {&progress}).body.value_or(""), "");
    // An empty resource still sets the range, to 0, and reports the position 0 once.
    EXPECT_EQ(progress.m_calls, (std::vector<CRecordingProgress::Call>{{true, 0}, {false, 0}}));
    EXPECT_TRUE(DownloadToFile(Url("/empty.pack"), "empty.pack").bComplete);
    ASSERT_TRUE(fs::exists(m_work / "empty.pack"));
    EXPECT_EQ(fs::file_size(m_work / "empty.pack"), 0u);
    // An existing local file already reaches the length 0.
    WriteFile(m_work / "empty.pack", "kept");
    EXPECT_TRUE(DownloadToFile(Url("/empty.pack"), "empty.pack").bComplete);
    EXPECT_EQ(ReadFile(m_work / "empty.pack"), "kept");
}

TEST_F(HttpTransferNginxTest, NamesAreSentLiterallyAndFoldersCreated)
{
    ScopedCurrentDir cd(m_work.Path());
    const std::string strBody = RandomBytes(20000, 5);
    WriteFile(m_root / "my maps/a%41 #1.map.pack", strBody);
    // The percent sign itself is encoded, so "%41" travels as "%2541" and the server reads it back
    // as "%41" rather than as "A". The space and '#' are encoded too, while the local name keeps
    // them all as they are.
    EXPECT_TRUE(DownloadToFile(Url("/my maps\\a%41 #1.map.pack"), "my maps\\a%41 #1.map.pack").bComplete);
    EXPECT_EQ(ReadFile(m_work / "my maps/a%41 #1.map.pack"), strBody);
    const std::vector<std::string> lines = LoggedRequests(*m_server, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "GET /my%20maps/a%2541%20%231.map.pack HTTP/1.1 \"-\" 200");
}

// ---- Against a misbehaving server ----

class HttpTransferFaultTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // ThreadSanitizer starts a helper thread of its own at the first thread creation: let it exist before
        // counting, so only threads left by the transfer show.
        std::thread([] {}).join();
        m_nThreads = CountThreads();
        // A connect bound of 2000 ms and a stall bound of 1000 ms, far below the pauses of the
        // stalling scripts. They hold for the whole process, so TearDown puts the defaults back.
        SetTransferTimeoutsForTesting(2000, 1000);
    }
    void TearDown() override
    {
        SetTransferTimeoutsForTesting(kDefaultConnectTimeoutMs, kDefaultStallTimeoutMs);
        // A joined thread can stay listed for a moment after the join returns, until the kernel has reaped it.
        WaitUntil([&] { return CountThreads() == m_nThreads; }, 1000);
        EXPECT_EQ(CountThreads(), m_nThreads) << "a thread outlived its test";
    }

    std::size_t m_nThreads = 0;
    TempDir m_work;
};

TEST_F(HttpTransferFaultTest, RequestBypassesCachesAndNamesTheApplication)
{
    // One scripted reply, a complete answer of two bytes, so the request itself is what this test
    // looks at.
    FaultServer server({FaultReply{ResponseHead(200, 2) + "ok"}});
    EXPECT_EQ(DownloadText(server.Url("/patch.dat")).body.value_or(""), "ok");
    server.Finish();
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& r = requests[0];
    EXPECT_EQ(r.rfind("GET /patch.dat HTTP/1.1\r\n", 0), 0u) << r;
    // The application name: the running executable's, here this test program's.
    EXPECT_NE(r.find("\r\nUser-Agent: varnholt_tests\r\n"), std::string::npos) << r;
    EXPECT_NE(r.find("\r\nCache-Control: no-cache\r\n"), std::string::npos) << r;
    EXPECT_NE(r.find("\r\nPragma: no-cache\r\n"), std::string::npos) << r;
    EXPECT_EQ(r.find("Range:"), std::string::npos) << r;
    // No encoding is offered: an encoded body is refused as a fault, since its bytes are not those
    // of the resource.
    EXPECT_EQ(r.find("Accept-Encoding:"), std::string::npos) << r;
}

// The body behind the file cases. Some of them spell out its size, 40000, and its last position,
// 39999, so its length cannot change alone.
const std::string kResource = RandomBytes(40000, 11);

std::string Head200(const std::string& strExtra = {})
{
    return ResponseHead(200, kResource.size(), strExtra);
}

// The head of a correct continuation from nFrom to the end: for 1000 it announces 39000 bytes and
// "bytes 1000-39999/40000".
std::string Head206(std::size_t nFrom)
{
    return ResponseHead(206, kResource.size() - nFrom,
                        "Content-Range: bytes " + std::to_string(nFrom) + "-" + std::to_string(kResource.size() - 1) +
                            "/" + std::to_string(kResource.size()) + "\r\n");
}

const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";

std::string Chunked(const std::string& strBody)
{
    char size[32];
    // The size of a chunk is written in hexadecimal, 40000 as "9c40". The whole body is one chunk,
    // followed by the empty chunk that ends it.
    std::snprintf(size, sizeof(size), "%zx\r\n", strBody.size());
    return kChunkedHead + size + strBody + "\r\n0\r\n\r\n";
}

struct FileFaultCase
{
    const char* pszName;
    // Called when the test runs, so the table holds no bodies and each run gets its own list of
    // replies.
    std::function<std::vector<FaultReply>()> script;
    std::optional<std::size_t> nLocalBefore; // the local file holds this many leading bytes of the resource
    // Compared with 0 only: 0 for a complete download, -1 for one that fails.
    int nResult;
    std::optional<std::size_t> nLocalAfter; // absent: no local file; else its leading bytes of the resource
    std::vector<std::string> ranges;        // the Range header each request carried ("" for none)
};

// Without this gtest would print a case as the raw bytes of the struct.
void PrintTo(const FileFaultCase& c, std::ostream* os)
{
    *os << c.pszName;
}

std::string RangeOf(const std::string& strRequest)
{
    const std::size_t nPos = strRequest.find("\r\nRange: ");
    if (nPos == std::string::npos)
    {
        return "";
    }
    // 9 is the length of the line break and "Range: " together. Searching with the line break
    // keeps "If-Range: " from matching.
    const std::size_t nStart = nPos + 9;
    return strRequest.substr(nStart, strRequest.find("\r\n", nStart) - nStart);
}

std::string HeaderOf(const std::string& strRequest, const std::string& strName)
{
    const std::size_t nPos = strRequest.find("\r\n" + strName + ": ");
    if (nPos == std::string::npos)
    {
        return "";
    }
    // 4 covers the line break before the name and the colon and space after it. A header that is
    // missing and one that is empty both give "".
    const std::size_t nStart = nPos + 4 + strName.size();
    return strRequest.substr(nStart, strRequest.find("\r\n", nStart) - nStart);
}

class FileFaultTest : public HttpTransferFaultTest, public ::testing::WithParamInterface<FileFaultCase>
{
};

TEST_P(FileFaultTest, EndsAsExpectedKeepingOnlyResourceBytes)
{
    const FileFaultCase& c = GetParam();
    const fs::path local = m_work / "a.pack";
    if (c.nLocalBefore)
    {
        WriteFile(local, kResource.substr(0, *c.nLocalBefore));
        // The partial download began under this version, which a range request names in If-Range.
        WriteFile(ResumeValidatorPath(local.string()), "\"v1\"");
    }
    {
        // The server lives in a block of its own and is gone before the local file is examined.
        FaultServer server(c.script());
        EXPECT_EQ(DownloadToFile(server.Url("/a.pack"), local.string()).bComplete, c.nResult == 0);
        server.Finish();
        std::vector<std::string> ranges;
        for (const std::string& r : server.Requests())
        {
            ranges.push_back(RangeOf(r));
            // If-Range must come with each range request and with no other: it makes a changed
            // resource arrive whole instead of as a continuation of other bytes.
            EXPECT_EQ(HeaderOf(r, "If-Range"), RangeOf(r).empty() ? "" : "\"v1\"") << r;
        }
        EXPECT_EQ(ranges, c.ranges);
    }
    if (c.nLocalAfter)
    {
        ASSERT_TRUE(fs::exists(local));
        EXPECT_EQ(fs::file_size(local), *c.nLocalAfter);
        // The content counts as much as the size: a file of the right length may still hold bytes
        // of an error page or from the wrong offset.
        EXPECT_TRUE(ReadFile(local) == kResource.substr(0, *c.nLocalAfter)) << "bytes that are not the resource's";
    }
    else
    {
        EXPECT_FALSE(fs::exists(local));
    }
}

// Has to follow kResource, because constants of one source file are initialised in the order they
// are written.
const std::size_t kSize = kResource.size();

// The validator a download begins under is kept for its resume; a partial file without one is never continued.
TEST_F(HttpTransferFaultTest, ResumeValidatorIsRecordedAndRequired)
{
    struct Case
    {
        const char* pszName;
        std::string strHeaders;  // the validators of the server's first answer
        std::string strRecorded; // the validator the side file then holds ("" for none)
    };
    // A weak ETag does not promise identical bytes and HTTP does not allow it in If-Range, so the
    // second case falls back to the date.
    for (const Case& c :
         {Case{"StrongETag", "ETag: \"e1\"\r\nLast-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n", "\"e1\""},
          Case{"WeakETag", "ETag: W/\"e1\"\r\nLast-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n",
               "Mon, 01 Jan 2024 00:00:00 GMT"},
          Case{"None", "", ""}})
    {
        SCOPED_TRACE(c.pszName);
        // A file of its own for each case, so that no side file of an earlier case is found.
        const fs::path local = m_work / c.pszName;
        const std::string strSide = ResumeValidatorPath(local.string());
        {
            // The head announces 40000 bytes and 15000 follow: the call fails, and what arrived
            // stays for the next one.
            FaultServer server({{Head200(c.strHeaders) + kResource.substr(0, 15000)}});
            EXPECT_FALSE(DownloadToFile(server.Url("/a.pack"), local.string()).bComplete);
            server.Finish();
        }
        EXPECT_EQ(fs::file_size(local), 15000u);
        // The validator, and the length the resource will have once it is whole; nothing without a validator.
        const std::string strRecord = c.strRecorded + "\n" + std::to_string(kResource.size()) + "\n";
        EXPECT_EQ(fs::exists(strSide), !c.strRecorded.empty());
        if (!c.strRecorded.empty())
        {
            EXPECT_EQ(ReadFile(strSide), strRecord);
        }

        // The next call continues only under the recorded validator; without one it starts afresh.
        FaultServer server(
            {{c.strRecorded.empty() ? Head200() + kResource : Head206(15000) + kResource.substr(15000)}});
        EXPECT_TRUE(DownloadToFile(server.Url("/a.pack"), local.string()).bComplete);
        server.Finish();
        ASSERT_EQ(server.Requests().size(), 1u);
        const std::string r = server.Requests()[0];
        EXPECT_EQ(RangeOf(r), c.strRecorded.empty() ? "" : "bytes=15000-");
        // Sent back exactly as recorded, quotes included, since the server compares it as text.
        EXPECT_EQ(HeaderOf(r, "If-Range"), c.strRecorded);
        EXPECT_TRUE(ReadFile(local) == kResource);
        // Complete, it is recorded as such, validator or not.
        EXPECT_EQ(ReadFile(strSide), strRecord);
    }
}

// A server whose resource changed answers the If-Range request with the whole new version, which replaces the
// partial file, and its validator replaces the old one.
TEST_F(HttpTransferFaultTest, ChangedVersionReplacesThePartialFile)
{
    const fs::path local = m_work / "a.pack";
    const std::string strOld = RandomBytes(30000, 5);
    WriteFile(local, strOld.substr(0, 10000));
    WriteFile(ResumeValidatorPath(local.string()), "\"old\"");
    // The new version is cut short on purpose: even an unfinished one replaces the old 10000
    // bytes, because no beginning of the old version fits it.
    FaultServer server({{Head200("ETag: \"new\"\r\n") + kResource.substr(0, 20000)}});
    EXPECT_FALSE(DownloadToFile(server.Url("/a.pack"), local.string()).bComplete);
    server.Finish();
    // at() throws when no request arrived, where an index would be undefined.
    EXPECT_EQ(HeaderOf(server.Requests().at(0), "If-Range"), "\"old\"");
    EXPECT_TRUE(ReadFile(local) == kResource.substr(0, 20000));
    EXPECT_EQ(ReadFile(ResumeValidatorPath(local.string())), "\"new\"\n" + std::to_string(kResource.size()) + "\n");
}

// The columns after the script are the bytes held before, the result, the bytes held after and the
// ranges asked for. An answer refused at its head leaves the local file as it was, or creates
// none; a body that breaks off keeps what arrived. A 200 to a range request replaces the file, but
// not before body bytes come: RangeIgnoredAndNothingSent keeps its 1000 bytes, while
// RangeIgnoredThenCutShort ends with the 20000 new ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileFaultTest,
    ::testing::Values(
        FileFaultCase{"ChunkedWithoutLength",
                      [] { return std::vector<FaultReply>{{Chunked(kResource)}}; },
                      std::nullopt,
                      -1,
                      std::nullopt,
                      {""}},
        FileFaultCase{"ChunkedWithoutLengthKeepsPartialFile",
                      [] { return std::vector<FaultReply>{{Chunked(kResource)}}; },
                      1000,
                      -1,
                      1000,
                      {"bytes=1000-"}},
        FileFaultCase{"BodyCutShort",
                      [] { return std::vector<FaultReply>{{Head200() + kResource.substr(0, 15000)}}; },
                      std::nullopt,
                      -1,
                      15000,
                      {""}},
        FileFaultCase{"ContinuationCutShort",
                      [] { return std::vector<FaultReply>{{Head206(1000) + kResource.substr(1000, 5000)}}; },
                      1000,
                      -1,
                      6000,
                      {"bytes=1000-"}},
        FileFaultCase{"Stall",
                      [] {
                          // The pause begins 10000 bytes into the body and outlasts the stall
                          // bound, so exactly those 10000 bytes are kept.
                          return std::vector<FaultReply>{{Head200() + kResource, Head200().size() + 10000, 20000}};
                      },
                      std::nullopt,
                      -1,
                      10000,
                      {""}},
        FileFaultCase{"StallBeforeTheHead",
                      [] {
                          // A pause at offset 0: not even the head arrives, so no local file is
                          // created.
                          return std::vector<FaultReply>{{Head200() + kResource, 0, 20000}};
                      },
                      std::nullopt,
                      -1,
                      std::nullopt,
                      {""}},
        FileFaultCase{"RangeIgnored",
                      [] { return std::vector<FaultReply>{{Head200() + kResource}}; },
                      1000,
                      0,
                      kSize,
                      {"bytes=1000-"}},
        FileFaultCase{"RangeIgnoredThenCutShort",
                      [] { return std::vector<FaultReply>{{Head200() + kResource.substr(0, 20000)}}; },
                      1000,
                      -1,
                      20000,
                      {"bytes=1000-"}},
        FileFaultCase{"RangeIgnoredAndNothingSent",
                      [] { return std::vector<FaultReply>{{Head200()}}; },
                      1000,
                      -1,
                      1000,
                      {"bytes=1000-"}},
        FileFaultCase{"RangeRefusedForACompleteFile",
                      []
                      {
                          // The second answer pauses right after its head. The client must be
                          // content with the length there, 40000, which the local file already
                          // has; waiting for the body would end in a stall.
                          const std::string strHead = Head200();
                          return std::vector<FaultReply>{{ResponseHead(416, 0, "Content-Range: bytes */40000\r\n")},
                                                         {strHead + kResource, strHead.size(), 20000}};
                      },
                      kSize,
                      0,
                      kSize,
                      {"bytes=40000-", ""}},
        FileFaultCase{"RangeRefusedThoughTheFileIsShort",
                      [] {
                          // The refusal alone does not prove a complete file. The plain request
                          // shows 40000 bytes against the 1000 held, and its body then replaces
                          // them.
                          return std::vector<FaultReply>{{ResponseHead(416, 0)}, {Head200() + kResource}};
                      },
                      1000,
                      0,
                      kSize,
                      {"bytes=1000-", ""}},
        FileFaultCase{"RangeRefusedTwice",
                      [] {
                          // The plain request is the single retry: a second 416 ends the call
                          // instead of starting another round.
                          return std::vector<FaultReply>{{ResponseHead(416, 0)}, {ResponseHead(416, 0)}};
                      },
                      1000,
                      -1,
                      1000,
                      {"bytes=1000-", ""}},
        FileFaultCase{"BytesPastTheLengthAreCut",
                      [] { return std::vector<FaultReply>{{Head200() + kResource + std::string(5000, 'X')}}; },
                      std::nullopt,
                      0,
                      kSize,
                      {""}},
        FileFaultCase{"ContinuationWithBytesPastTheLength",
                      [] { return std::vector<FaultReply>{{Head206(1000) + kResource.substr(1000) + "XYZ"}}; },
                      1000,
                      0,
                      kSize,
                      {"bytes=1000-"}},
        FileFaultCase{"ServerErrorWithBody",
                      [] { return std::vector<FaultReply>{{ResponseHead(500, 5) + "oops!"}}; },
                      std::nullopt,
                      -1,
                      std::nullopt,
                      {""}},
        FileFaultCase{"ServerErrorWithBodyKeepsPartialFile",
                      [] { return std::vector<FaultReply>{{ResponseHead(500, 5) + "oops!"}}; },
                      1000,
                      -1,
                      1000,
                      {"bytes=1000-"}},
        FileFaultCase{"ContentRangeFromTheWrongOffset",
                      [] { return std::vector<FaultReply>{{Head206(0) + kResource}}; },
                      1000,
                      -1,
                      1000,
                      {"bytes=1000-"}},
        FileFaultCase{"ContentRangeOfAnotherLength",
                      []
                      {
                          // The offset is right, but 39999 is not the last of 50000 bytes, so this
                          // cannot be the rest of the resource.
                          return std::vector<FaultReply>{
                              {ResponseHead(206, kSize - 1000, "Content-Range: bytes 1000-39999/50000\r\n") +
                               kResource.substr(1000)}};
                      },
                      1000,
                      -1,
                      1000,
                      {"bytes=1000-"}},
        FileFaultCase{"PartialContentWithoutContentRange",
                      []
                      { return std::vector<FaultReply>{{ResponseHead(206, kSize - 1000) + kResource.substr(1000)}}; },
                      1000,
                      -1,
                      1000,
                      {"bytes=1000-"}},
        FileFaultCase{"PartialContentUnasked",
                      [] { return std::vector<FaultReply>{{Head206(0) + kResource}}; },
                      std::nullopt,
                      -1,
                      std::nullopt,
                      {""}},
        FileFaultCase{"RedirectFollowed",
                      []
                      {
                          // The body of the redirect, "bye", must not reach the file; the second
                          // request again asks for the whole resource.
                          return std::vector<FaultReply>{
                              {ResponseHead(302, 3, "Location: /elsewhere/a.pack\r\n") + "bye"},
                              {Head200() + kResource}};
                      },
                      std::nullopt,
                      0,
                      kSize,
                      {"", ""}},
        FileFaultCase{"BodyUntilCloseWithoutLength",
                      [] { return std::vector<FaultReply>{{"HTTP/1.0 200 OK\r\n\r\n" + kResource}}; },
                      std::nullopt,
                      -1,
                      std::nullopt,
                      {""}},
        // A head is read as libcurl frames it: only its first line is a status line; a later line that looks
        // like one (libcurl takes any line with a colon for a field) is a field. Here the server answers 200
        // with its first 39000 bytes, so the local file is replaced, never appended to.
        FileFaultCase{"StatusLineInsideTheHead",
                      []
                      {
                          // The expected size tells the two readings apart: appending would give
                          // 1000 + 39000 = 40000 bytes and look complete, while replacing gives
                          // 39000.
                          return std::vector<FaultReply>{
                              {"HTTP/1.1 200 OK\r\nHTTP/1.1 206 Partial: Content\r\n"
                               "Content-Range: bytes 1000-39999/40000\r\nContent-Length: 39000\r\n"
                               "Connection: close\r\n\r\n" +
                               kResource}};
                      },
                      1000,
                      0,
                      39000,
                      {"bytes=1000-"}},
        // The other way round: a 206 nobody asked for, with a line that looks like a 200, is still refused.
        FileFaultCase{"StatusLineInsideAPartialHead",
                      []
                      {
                          // Read as a 200, these 39000 bytes would be stored as a whole resource
                          // although its first 1000 are missing.
                          return std::vector<FaultReply>{
                              {"HTTP/1.1 206 Partial Content\r\nHTTP/1.1 200 OK: x\r\n"
                               "Content-Range: bytes 1000-39999/40000\r\nContent-Length: 39000\r\n"
                               "Connection: close\r\n\r\n" +
                               kResource.substr(1000)}};
                      },
                      std::nullopt,
                      -1,
                      std::nullopt,
                      {""}}),
    [](const ::testing::TestParamInfo<FileFaultCase>& info) { return std::string(info.param.pszName); });

struct TextFaultCase
{
    const char* pszName;
    std::function<std::vector<FaultReply>()> script;
    // "" stands for a failed transfer: the test turns an absent body into an empty string before
    // comparing.
    std::string strResult;
};

void PrintTo(const TextFaultCase& c, std::ostream* os)
{
    *os << c.pszName;
}

class TextFaultTest : public HttpTransferFaultTest, public ::testing::WithParamInterface<TextFaultCase>
{
};

TEST_P(TextFaultTest, EndsAsExpected)
{
    FaultServer server(GetParam().script());
    EXPECT_EQ(DownloadText(server.Url("/patch.dat")).body.value_or(""), GetParam().strResult);
}

// Letters without NUL bytes, so no piece is shortened on its way into the text. The 10000 in the
// heads below is its size.
const std::string kText = Letters(10000);

// Unlike a file, a text is all or nothing: 6000 of 10000 bytes give no text at all. In
// ConflictingLengths the extra header adds 9000 to the 10000 already announced, so no length can
// be relied on and the body is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextFaultTest,
    ::testing::Values(
        TextFaultCase{"ChunkedWithoutLength", [] { return std::vector<FaultReply>{{Chunked(kText)}}; }, ""},
        TextFaultCase{"BodyCutShort",
                      [] { return std::vector<FaultReply>{{ResponseHead(200, 10000) + kText.substr(0, 6000)}}; }, ""},
        TextFaultCase{"Stall",
                      []
                      {
                          // The pause comes after half of the body, and the 5000 letters received
                          // by then are thrown away.
                          const std::string strHead = ResponseHead(200, 10000);
                          return std::vector<FaultReply>{{strHead + kText, strHead.size() + 5000, 20000}};
                      },
                      ""},
        TextFaultCase{"BytesPastTheLengthAreCut",
                      [] { return std::vector<FaultReply>{{ResponseHead(200, 10000) + kText + "EXTRA"}}; }, kText},
        TextFaultCase{"ServerErrorWithBody", [] { return std::vector<FaultReply>{{ResponseHead(500, 5) + "oops!"}}; },
                      ""},
        TextFaultCase{"NotFoundWithBody", [] { return std::vector<FaultReply>{{ResponseHead(404, 9) + "not here!"}}; },
                      ""},
        TextFaultCase{
            "ConflictingLengths",
            [] { return std::vector<FaultReply>{{ResponseHead(200, 10000, "Content-Length: 9000\r\n") + kText}}; }, ""},
        TextFaultCase{"RedirectFollowed",
                      []
                      {
                          return std::vector<FaultReply>{{ResponseHead(301, 0, "Location: /m/patch.dat\r\n")},
                                                         {ResponseHead(200, 10000) + kText}};
                      },
                      kText}),
    [](const ::testing::TestParamInfo<TextFaultCase>& info) { return std::string(info.param.pszName); });

TEST_F(HttpTransferFaultTest, StallIsNoticedWhileWaiting)
{
    // Without the stall bound the server's late rest would complete the transfer.
    const std::string strHead = Head200();
    FaultServer server({{strHead + kResource, strHead.size() + 100, 20000}});
    EXPECT_EQ(DownloadText(server.Url("/a.pack")).body.value_or(""), "");
    server.Finish();
    // The client closed the connection while the server was still pausing in its first reply, so
    // the stall bound ended the transfer and not the server.
    EXPECT_TRUE(server.ClientLeftDuringPause(0));
}

TEST_F(HttpTransferFaultTest, UnreachableHostFails)
{
    // Nothing listens at a port that was just found free, so the connection is refused.
    const std::string strUrl = "http://127.0.0.1:" + std::to_string(FindFreePort()) + "/a.pack";
    EXPECT_EQ(DownloadText(strUrl).body.value_or(""), "");
    const fs::path local = m_work / "a.pack";
    EXPECT_FALSE(DownloadToFile(strUrl, local.string()).bComplete);
    EXPECT_FALSE(fs::exists(local));
    // Repeated with a local file: a transfer that never got an answer must leave it alone.
    WriteFile(local, "partial");
    EXPECT_FALSE(DownloadToFile(strUrl, local.string()).bComplete);
    EXPECT_EQ(ReadFile(local), "partial");
}

TEST_F(HttpTransferFaultTest, StopRequestEndsTheTransfer)
{
    // The stall bound is long here: only the stop request can end the transfer before the server's rest
    // arrives and completes it.
    SetTransferTimeoutsForTesting(kDefaultConnectTimeoutMs, kDefaultStallTimeoutMs);
    const std::string strBody = RandomBytes(300000, 13);
    const std::string strHead = ResponseHead(200, strBody.size());
    const fs::path local = m_work / "a.pack";
    for (bool bText : {false, true})
    {
        SCOPED_TRACE(bText ? "text" : "file");
        // Sends 50000 of the 300000 bytes and then pauses, which leaves the client waiting when
        // the stop is requested or soon after.
        FaultServer server({{strHead + strBody, strHead.size() + 50000, 20000}});
        std::stop_source stop;
        CRecordingProgress progress;
        progress.m_onPos = [&](uint64_t nPos)
        {
            // The starting position 0 is reported before any body byte. Stopping there would leave
            // nothing to check, so the stop waits for the first real progress.
            if (nPos > 0)
            {
                stop.request_stop();
            }
        };
        if (bText)
        {
            EXPECT_EQ(DownloadText(server.Url("/a.pack"), {&progress, stop.get_token()}).body.value_or(""), "");
        }
        else
        {
            EXPECT_FALSE(
                DownloadToFile(server.Url("/a.pack"), local.string(), {&progress, stop.get_token()}).bComplete);
            const std::string strLocal = ReadFile(local);
            EXPECT_GT(strLocal.size(), 0u);
            // How much was written when the stop took effect depends on timing; it cannot be more
            // than the server sent before its pause.
            EXPECT_LE(strLocal.size(), 50000u);
            EXPECT_TRUE(strLocal == strBody.substr(0, strLocal.size()));
        }
        server.Finish();
        EXPECT_TRUE(server.ClientLeftDuringPause(0));
    }
}

TEST_F(HttpTransferFaultTest, StopRequestedBeforehandSendsNothing)
{
    FaultServer server({{Head200() + kResource}});
    std::stop_source stop;
    stop.request_stop();
    CRecordingProgress progress;
    const fs::path local = m_work / "a.pack";
    EXPECT_EQ(DownloadText(server.Url("/a.pack"), {&progress, stop.get_token()}).body.value_or(""), "");
    EXPECT_FALSE(DownloadToFile(server.Url("/a.pack"), local.string(), {&progress, stop.get_token()}).bComplete);
    EXPECT_FALSE(fs::exists(local));
    // Not even the range is reported, because the stop is seen before anything is sent.
    EXPECT_TRUE(progress.m_calls.empty());
    EXPECT_TRUE(server.Requests().empty());
}

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv
{
public:
    // A null value removes the variable for the lifetime of the object, which differs from setting
    // it to an empty string.
    ScopedEnv(const char* pszName, const char* pszValue) : m_strName(pszName)
    {
        if (const char* pszOld = std::getenv(pszName))
        {
            // Copied at once, since a later setenv may invalidate the pointer that getenv
            // returned.
            m_old = pszOld;
        }
        if (pszValue != nullptr)
        {
            ::setenv(pszName, pszValue, 1);
        }
        else
        {
            ::unsetenv(pszName);
        }
    }
    ~ScopedEnv()
    {
        // Empty when the variable did not exist before, in which case it is removed again rather
        // than left behind empty.
        if (m_old)
        {
            ::setenv(m_strName.c_str(), m_old->c_str(), 1);
        }
        else
        {
            ::unsetenv(m_strName.c_str());
        }
    }

private:
    std::string m_strName;
    std::optional<std::string> m_old;
};

TEST_F(HttpTransferFaultTest, SystemProxySettingsAreHonoured)
{
    FaultServer proxy({{ResponseHead(200, 7) + "proxied"}});
    const std::string strProxy = "http://" + proxy.Host();
    ScopedEnv httpProxy("http_proxy", strProxy.c_str());
    ScopedEnv noProxy("no_proxy", nullptr);
    ScopedEnv noProxyUpper("NO_PROXY", nullptr);
    // Nothing listens at the address itself; only the proxy can answer.
    const std::string strUrl = "http://127.0.0.1:" + std::to_string(FindFreePort()) + "/patch.dat";
    EXPECT_EQ(DownloadText(strUrl).body.value_or(""), "proxied");
    proxy.Finish();
    const std::vector<std::string> requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // A proxy is given the whole URL in the request line, where a server asked directly is given
    // the path alone.
    EXPECT_EQ(requests[0].rfind("GET " + strUrl + " HTTP/1.1\r\n", 0), 0u) << requests[0];
}

// A server that sends its head late, or its body at a crawl, misses the transfer's deadline although it never
// stalls: the transfer ends as too slow, and the client hangs up on it.
TEST_F(HttpTransferFaultTest, ACrawlingServerMissesTheDeadline)
{
    SetTransferTimeoutsForTesting(2000, 10000); // no stall: a byte comes every 100 ms
    SetTransferDeadlinesForTesting(1500, 1500, 1024);
    // At one byte every 100 ms these 200 bytes would take 20 seconds.
    const std::string strBody(200, 'b');
    const std::string strHead = ResponseHead(200, strBody.size());
    // Offset 0 makes the server crawl from the first byte of the head; the size of the head lets
    // that through at once and slows the body.
    for (const std::size_t nTrickleAt : {std::size_t{0}, strHead.size()})
    {
        SCOPED_TRACE(nTrickleAt == 0 ? "head" : "body");
        FaultReply reply{strHead + strBody};
        reply.nTrickleAt = nTrickleAt;
        reply.nTrickleMs = 100;
        FaultServer server({reply});
        const CDownload download = DownloadBody(server.Url("/patch.dat"));
        const CDownloadInfo& info = download.info;
        EXPECT_FALSE(download.body);
        EXPECT_TRUE(info.bTooSlow);
        server.Finish();
        EXPECT_TRUE(server.ClientLeftDuringPause(0));
    }
    // TearDown restores the connect and stall bounds but not the deadlines, so this test resets
    // them itself. The checks above do not end the test, so this line is reached after a failure
    // too.
    SetTransferDeadlinesForTesting(0, 0, 0);
}

// A list announced longer than its cap is not read: the transfer ends at the head and says why.
// The disk fills from elsewhere while a body arrives: the transfer ends before it takes the room it keeps free,
// keeping what arrived, so that its partial file never leaves the disk full.
TEST_F(HttpTransferFaultTest, ABodyEndsBeforeItTakesTheReserveOthersLeft)
{
    const fs::path disk = m_work / "disk";
    fs::create_directories(disk);
    // A small disk of its own, 24 MiB, which the test can fill without touching the machine's. It
    // is a local variable and is therefore destroyed before m_work, the folder that contains its
    // mount point.
    ScopedTmpfs tmpfs(disk, 24u << 20);
    if (!tmpfs.IsMounted())
    {
        GTEST_SKIP() << tmpfs.Error();
    }
    const std::string strBody = RandomBytes(8u << 20, 18);
    const std::string strHead = ResponseHead(200, strBody.size(), "ETag: \"e\"\r\n");
    // The pause after 2 MiB gives the filler time to take its share before the rest of the body
    // comes.
    FaultServer server({{strHead + strBody, strHead.size() + (2u << 20), 700}});
    const fs::path local = disk / "a.pack";
    std::thread filler(
        [&]
        {
            // Once the first 2 MiB are in, something else takes all but 2.5 MiB of the disk.
            WaitUntil([&] { return fs::exists(local) && fs::file_size(local) >= (2u << 20); }, 5000);
            // The wait before this is bounded, so the thread ends even if the file never appears.
            // 5u << 19 is 2.5 MiB: with 1 MiB kept free, roughly 1.5 MiB more of the body can
            // still be written, well short of its 8 MiB.
            const uint64_t nFree = tmpfs.FreeBytes();
            WriteFile(disk / "filler", std::string(static_cast<std::size_t>(nFree - (5u << 19)), 'f'));
        });
    CTransferTarget target;
    target.nKeepFree = 1u << 20;
    const CDownload download = DownloadToFile(server.Url("/a.pack"), local.string(), target);
    // The thread uses local variables by reference and has to end before they do; destroying a
    // thread that was not joined would also end the program.
    filler.join();
    server.Finish();
    EXPECT_FALSE(download.bComplete);
    EXPECT_EQ(download.info.nLocalErrno, ENOSPC);
    const uint64_t nHeld = fs::file_size(local);
    // More than the first 2 MiB, which shows that the transfer went on after the disk had filled
    // and stopped later, at the reserve.
    EXPECT_GT(nHeld, 2u << 20);
    EXPECT_LT(nHeld, strBody.size());
    EXPECT_TRUE(ReadFile(local) == strBody.substr(0, nHeld));
    EXPECT_GE(tmpfs.FreeBytes(), 1u << 19) << "the disk was left (nearly) full";
    EXPECT_TRUE(fs::exists(ResumeValidatorPath(local.string()))) << "what arrived can be continued";
}

TEST_F(HttpTransferFaultTest, ABodyAnnouncedOverItsCapIsNotRead)
{
    FaultServer server({FaultReply{ResponseHead(200, 5000) + std::string(5000, 'x')}});
    // The cap is one byte below the announced 5000, the narrowest way to exceed it.
    const CDownload download = DownloadBody(server.Url("/patch.dat"), {}, 4999);
    const CDownloadInfo& info = download.info;
    EXPECT_FALSE(download.body);
    EXPECT_TRUE(info.bTooLarge);
    // The length from the head is reported although none of the body was taken, so the caller can
    // say how large it was.
    EXPECT_EQ(info.nLength, 5000u);
    server.Finish();
}

// Each way a transfer can miss its resource is told apart, so that the error detail names it: a body without a
// length, in chunks or in an encoding nobody asked for, a redirect loop. The text and the file transfer alike,
// and a partial local file is never touched by any of them.
struct FaultKindCase
{
    const char* pszName;
    std::function<std::vector<FaultReply>()> script; // played twice: once for the text, once for the file
    ETransferFault eFault;
    std::string strDetail; // for "patch.dat"
};

void PrintTo(const FaultKindCase& c, std::ostream* os)
{
    *os << c.pszName;
}

class FaultKindTest : public HttpTransferFaultTest, public ::testing::WithParamInterface<FaultKindCase>
{
};

TEST_P(FaultKindTest, IsToldApartWithItsDetail)
{
    const FaultKindCase& c = GetParam();
    std::vector<FaultReply> replies = c.script();
    // A copy, because a vector's insert must not be given a range of the vector itself.
    const std::vector<FaultReply> once = replies;
    replies.insert(replies.end(), once.begin(), once.end());
    FaultServer server(std::move(replies));
    const std::string strUrl = server.Url("/patch.dat");

    const CDownload text = DownloadBody(strUrl);
    EXPECT_FALSE(text.bComplete);
    EXPECT_EQ(text.info.eFault, c.eFault);
    EXPECT_EQ(TransferFailureDetail("patch.dat", text.info), c.strDetail);

    const fs::path local = m_work / "a.pack";
    // Without a side file this partial file is not continued, so the second half of the script
    // answers a plain request just as the first half did.
    WriteFile(local, kResource.substr(0, 100));
    const CDownload file = DownloadToFile(strUrl, local.string());
    EXPECT_FALSE(file.bComplete);
    EXPECT_EQ(file.info.eFault, c.eFault);
    EXPECT_EQ(TransferFailureDetail("patch.dat", file.info), c.strDetail);
    // All these faults are known from the heads, before a body byte could replace the 100 held.
    EXPECT_EQ(ReadFile(local), kResource.substr(0, 100));
    server.Finish();
}

// The gzip case has a proper Content-Length, so the encoding alone makes it fail. The detail names
// the resource as the caller passed it, not the URL.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaultKindTest,
    ::testing::Values(
        FaultKindCase{"CloseDelimited",
                      []
                      { return std::vector<FaultReply>{{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + kResource}}; },
                      ETransferFault::NoLength, "the mirror sent patch.dat without a Content-Length"},
        FaultKindCase{"UnreadableLength",
                      []
                      {
                          // "4e4" would be 40000 as a floating-point number, but a length is made
                          // of digits alone, so this counts as having none.
                          return std::vector<FaultReply>{
                              {"HTTP/1.1 200 OK\r\nContent-Length: 4e4\r\nConnection: close\r\n\r\n" + kResource}};
                      },
                      ETransferFault::NoLength, "the mirror sent patch.dat without a Content-Length"},
        FaultKindCase{"Chunked", [] { return std::vector<FaultReply>{{Chunked(kResource)}}; }, ETransferFault::Chunked,
                      "the mirror sent patch.dat in chunks, without a Content-Length"},
        FaultKindCase{"GzipNotAskedFor",
                      [] { return std::vector<FaultReply>{{Head200("Content-Encoding: gzip\r\n") + kResource}}; },
                      ETransferFault::Encoded,
                      "the mirror sent patch.dat in the gzip encoding, which was not asked for"},
        FaultKindCase{"RedirectLoop",
                      []
                      {
                          // Five redirects are followed; the sixth is one too many.
                          return std::vector<FaultReply>(6, {ResponseHead(302, 0, "Location: /patch.dat\r\n")});
                      },
                      ETransferFault::RedirectLoop,
                      "the mirror redirected the request for patch.dat more than 5 times (a redirect loop)"}),
    [](const ::testing::TestParamInfo<FaultKindCase>& info) { return std::string(info.param.pszName); });

// A proxy the environment names that nobody answers at is named as the one that refused, not the mirror.
TEST_F(HttpTransferFaultTest, ADeadProxyIsNamedAsSuch)
{
    // Host and port without scheme or slash, the form in which the detail below names the proxy;
    // the variable itself is given both.
    const std::string strProxy = "127.0.0.1:" + std::to_string(FindFreePort());
    ScopedEnv httpProxy("http_proxy", ("http://" + strProxy + "/").c_str());
    // These three could name another proxy or exempt the address, so the settings of the machine
    // are taken out of play.
    ScopedEnv allProxy("all_proxy", nullptr);
    ScopedEnv noProxy("no_proxy", nullptr);
    ScopedEnv noProxyUpper("NO_PROXY", nullptr);
    // Nothing listens at this address either, so the call would fail without the proxy as well;
    // the detail has to show which of the two was tried.
    const CDownload text = DownloadBody("http://127.0.0.1:" + std::to_string(FindFreePort()) + "/patch.dat");
    // No response head came at all, neither from the proxy nor from the mirror.
    EXPECT_FALSE(text.info.bAnswered);
    EXPECT_EQ(TransferFailureDetail("patch.dat", text.info), "the proxy " + strProxy + " refused the connection");
}

// A query goes after the path, which keeps its own '?' as a byte of the name.
TEST_F(HttpTransferFaultTest, AQueryFollowsTheEncodedPath)
{
    FaultServer server({FaultReply{ResponseHead(200, 2) + "ok"}});
    CTransferTarget target;
    target.strQuery = "fresh=0123456789abcdef";
    // The '?' in the path belongs to the file name and has to travel as %3F, or the server would
    // take ".pack" for the start of the query.
    EXPECT_EQ(DownloadBody(server.Url("/what?.pack"), target).body.value_or(""), "ok");
    server.Finish();
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].rfind("GET /what%3F.pack?fresh=0123456789abcdef HTTP/1.1\r\n", 0), 0u)
        << server.Requests()[0];
}

} // namespace
