// Several mirrors of one published client on nginx: when the selected mirror cannot serve a file, the run takes it
// from the next mirror of the list that serves the same file, and from no other.
#include "update/sign/release_key.h"
#include "update/update_worker.h"

#include "support/fault_server.h"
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

// m1, m2 and m3 serve the same signed client until a case changes one of them; "dead" names a port nobody
// listens on.
class MirrorFailoverTest : public ::testing::Test
{
public:
    // A fatal failure in here makes googletest skip the test body, so no case runs against
    // half-built mirrors. The folders are filled before nginx starts, and the cases change the
    // files in them afterwards.
    void SetUp() override
    {
        std::string strError;
        ASSERT_TRUE(GenerateReleaseKey(m_keyFile, m_publicKey, strError)) << strError;
        // data/b.bin comes second in path order. The refusal cases break it and then check that
        // a.txt, the file before it, was still installed.
        m_client = {
            {"a.txt", "alpha\n"},
            {"data/b.bin", RandomBytes(50000, 3)},
            {"data/c.txt", "gamma\n"},
            {"z.txt", "zulu\n"},
        };
        ASSERT_TRUE(PublishClient(m_www / "m1", m_client, m_keyFile));
        // The mirrors are copies of m1 rather than published one by one, so all three hold the
        // very same release.dat. Signing the same files again gives another release, as a refusal
        // case below shows.
        fs::copy(m_www / "m1", m_www / "m2", fs::copy_options::recursive);
        fs::copy(m_www / "m1", m_www / "m3", fs::copy_options::recursive);
        fs::create_directories(m_install);
        m_pServer = std::make_unique<NginxServer>(m_www);
    }

    // All living mirrors are folders of one server: "m2" becomes the server's host followed by
    // "/m2", and that prefix tells the mirrors apart in its log. The dead host is read at each
    // call, so a test may replace m_strDeadHost before it calls Update.
    std::string HostOf(const std::string& strMirror) const
    {
        return strMirror == "dead" ? m_strDeadHost : m_pServer->Host() + "/" + strMirror;
    }

    // One run with the first mirror selected; its status lines.
    std::vector<std::string> Update(const std::vector<std::string>& mirrors, std::optional<CReleasePublicKey> key,
                                    bool& bResult)
    {
        MirrorList hosts;
        for (const std::string& strMirror : mirrors)
        {
            hosts.push_back(HostOf(strMirror));
        }
        // Index 0 selects the first mirror. The view is declared before the worker, which is given
        // a pointer to it, and is therefore destroyed after it.
        CRecordingView view(hosts, 0);
        CUpdateWorker worker;
        // With a key the cases expect the run to ask for release.dat; with nullopt they expect
        // patch.dat.
        worker.SetReleaseKey(key);
        // The worker is given no install path: it works in the current directory, which has to be
        // m_install for the whole run.
        ScopedCurrentDir cd(m_install);
        worker.SetMainWindow(&view);
        bResult = worker.Run();
        return view.Statuses();
    }

    // Gives strMirror's manifest another checksum for strPath (the mirror then serves another version of it).
    void ListOtherChecksum(const std::string& strMirror, const std::string& strPath)
    {
        const fs::path manifest = m_www / strMirror / "patch.dat";
        std::string strText = ReadFile(manifest);
        // The tab and the newline around the path make the match cover the whole field, so "b.bin"
        // would not match "data\b.bin". The path must be spelled as in the manifest, with
        // backslashes. nLine is the position of that tab, not the start of the line.
        const std::size_t nLine = strText.find("\t" + strPath + "\n");
        // A failed ASSERT returns from this helper only: the caller goes on, but the test counts
        // as failed.
        ASSERT_NE(nLine, std::string::npos);
        // Searching backwards from the tab finds the checksum of the same line. Everything from
        // its "0x" up to the tab is replaced, so "0xABCD", tab, path becomes "0x1234", tab, path,
        // whatever the length of the old value.
        strText.replace(strText.rfind("0x", nLine), nLine - strText.rfind("0x", nLine), "0x1234");
        // Only patch.dat changes and release.dat stays as signed, so the cases that use this
        // helper run without a key.
        WriteFile(manifest, strText);
    }

    // The members are public because the damage functions are lambdas outside the class. m_temp
    // must stay first: the paths below are built from it, and it is destroyed last, after the
    // server that serves from it.
    TempDir m_temp;
    fs::path m_keyFile = m_temp / "publisher.key";
    fs::path m_www = m_temp / "www";
    fs::path m_install = m_temp / "install";
    std::string m_strDeadHost = "127.0.0.1:" + std::to_string(FindFreePort());
    CReleasePublicKey m_publicKey;
    std::map<std::string, std::string> m_client;
    std::unique_ptr<NginxServer> m_pServer;
};

// One row of the recovery table: the mirrors in list order, what is broken beforehand, and what
// the access log must and must not show.
struct RecoveryCase
{
    const char* pszName;
    std::vector<std::string> mirrors;
    bool bWithKey;
    // May be empty, which leaves the mirrors as SetUp made them.
    std::function<void(MirrorFailoverTest&)> damage;
    // Fragments of access log lines. The space at the end closes the path, so a fragment cannot
    // match a longer file name.
    std::vector<std::string> requested;    // asked for by the run
    std::vector<std::string> notRequested; // never asked for
};

// googletest prints the parameter through this function. It finds it by argument-dependent lookup,
// so it has to stay in the namespace of the type.
void PrintTo(const RecoveryCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

// WithParamInterface is added to the plain fixture instead of deriving from TestWithParam, so that
// the TEST_F at the end can use the same fixture without a parameter.
class MirrorFailoverRecoveryTest : public MirrorFailoverTest, public ::testing::WithParamInterface<RecoveryCase>
{
};

// Each run ends with the closing line, without an error line, and the install equals the client.
TEST_P(MirrorFailoverRecoveryTest, TheNextMirrorServesWhatTheFirstCannot)
{
    const RecoveryCase& c = GetParam();
    // Calling an empty std::function throws, and the cases with a dead first mirror have no
    // damage.
    if (c.damage)
    {
        c.damage(*this);
    }
    bool bResult = false;
    const std::vector<std::string> statuses =
        Update(c.mirrors, c.bWithKey ? std::optional(m_publicKey) : std::nullopt, bResult);
    ASSERT_TRUE(bResult) << ::testing::PrintToString(statuses);
    EXPECT_EQ(statuses.back(), kClosingLine);
    for (const std::string& strStatus : statuses)
    {
        EXPECT_FALSE(strStatus.starts_with("Error")) << strStatus;
    }
    EXPECT_EQ(ClientFiles(m_install), m_client);
    for (const std::string& strFragment : c.requested)
    {
        EXPECT_TRUE(m_pServer->Requested(strFragment)) << strFragment;
    }
    // Absence is checked after presence: a missing line proves something only once the log is
    // known to hold the run's requests.
    for (const std::string& strFragment : c.notRequested)
    {
        EXPECT_FALSE(m_pServer->Logged(strFragment)) << strFragment;
    }
}

// The last argument names each test after pszName, so the names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, MirrorFailoverRecoveryTest,
    ::testing::Values(
        RecoveryCase{"FirstMirrorDown", {"dead", "m2"}, false, {}, {"GET /m2/patch.dat ", "GET /m2/z.txt.pack "}, {}},
        RecoveryCase{
            "FirstMirrorDownWithKey", {"dead", "m2"}, true, {}, {"GET /m2/release.dat ", "GET /m2/z.txt.pack "}, {}},
        RecoveryCase{"FirstMirrorMissesOneArchive",
                     {"m1", "m2"},
                     false,
                     [](MirrorFailoverTest& t) { fs::remove(t.m_www / "m1/data/b.bin.pack"); },
                     {"GET /m1/data/b.bin.pack ", "GET /m2/patch.dat ", "GET /m2/data/b.bin.pack "},
                     // Only the missing file is taken from the other mirror.
                     {"GET /m2/a.txt.pack ", "GET /m2/z.txt.pack ", "GET /m2/data/c.txt.pack "}},
        RecoveryCase{"FirstMirrorServesADamagedArchive",
                     {"m1", "m2"},
                     false,
                     [](MirrorFailoverTest& t)
                     {
                         const fs::path archive = t.m_www / "m1/data/b.bin.pack";
                         std::string strBytes = ReadFile(archive);
                         // The middle of the archive is far from both ends, so the damage hits the
                         // packed content. XOR with a value other than zero is certain to change
                         // the byte.
                         strBytes[strBytes.size() / 2] ^= 0x55;
                         WriteFile(archive, strBytes);
                     },
                     {"GET /m2/data/b.bin.pack "},
                     {"GET /m2/a.txt.pack "}},
        RecoveryCase{"FirstMirrorServesAForgedFileOnlyTheKeyRefuses",
                     {"m1", "m2"},
                     true,
                     [](MirrorFailoverTest& t)
                     {
                         // A valid archive whose file sums to the listed checksum but is not what was signed.
                         const fs::path scratch = t.m_temp / "scratch";
                         WriteFile(scratch / "a.txt", ForgeChecksum(t.m_client["a.txt"], "#!/bin/sh\nevil\n"));
                         ASSERT_TRUE(PackFolder(scratch));
                         // Only the archive is replaced; m1 keeps its manifest and its
                         // release.dat. Without overwrite_existing, copy_file would fail on the
                         // existing target.
                         fs::copy_file(scratch / "a.txt.pack", t.m_www / "m1/a.txt.pack",
                                       fs::copy_options::overwrite_existing);
                     },
                     {"GET /m1/a.txt.pack ", "GET /m2/a.txt.pack "},
                     {"GET /m2/z.txt.pack "}},
        RecoveryCase{"AMirrorListingTheFileOtherwiseIsPassedOver",
                     {"m1", "m2", "m3"},
                     false,
                     [](MirrorFailoverTest& t)
                     {
                         fs::remove(t.m_www / "m1/data/b.bin.pack");
                         // The archive on m2 is still intact. It must be passed over because its
                         // manifest disagrees with the one from m1, which the run started with, so
                         // the file has to come from m3.
                         t.ListOtherChecksum("m2", "data\\b.bin");
                     },
                     {"GET /m2/patch.dat ", "GET /m3/data/b.bin.pack "},
                     {"GET /m2/data/b.bin.pack "}}),
    [](const auto& info) { return std::string(info.param.pszName); });

// There is no mirror list here, since each refusal runs with m1 and m2. The damage must be set:
// the test calls it without a check.
struct RefusalCase
{
    const char* pszName;
    bool bWithKey;
    std::function<void(MirrorFailoverTest&)> damage;
    std::string strErrorLine;
    std::vector<std::string> notRequested;
};

void PrintTo(const RefusalCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class MirrorFailoverRefusalTest : public MirrorFailoverTest, public ::testing::WithParamInterface<RefusalCase>
{
};

// When no mirror serves the file as the run's manifest lists it, the run ends with the first mirror's error line.
TEST_P(MirrorFailoverRefusalTest, NoMirrorServesTheFile)
{
    const RefusalCase& c = GetParam();
    c.damage(*this);
    bool bResult = false;
    const std::vector<std::string> statuses =
        Update({"m1", "m2"}, c.bWithKey ? std::optional(m_publicKey) : std::nullopt, bResult);
    EXPECT_FALSE(bResult);
    // back() on an empty vector is undefined, so this has to stop the test.
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), c.strErrorLine) << ::testing::PrintToString(statuses);
    // Each case breaks data/b.bin, and a refused file must not be left in the install folder.
    EXPECT_FALSE(fs::exists(m_install / "data/b.bin"));
    // The file before the failing one is in place: the run went as far as it could, in list order.
    EXPECT_EQ(ReadFile(m_install / "a.txt"), m_client["a.txt"]);
    // The log may lag behind the run, and an empty one would pass the absence checks below without
    // proving anything.
    m_pServer->WaitForAccessLog([](const std::string& strLog) { return !strLog.empty(); });
    for (const std::string& strFragment : c.notRequested)
    {
        EXPECT_FALSE(m_pServer->Logged(strFragment)) << strFragment;
    }
}

// The error line tells how far m1 got: "downloading" when its archive is missing, "installing"
// when an archive arrived but could not be used.
INSTANTIATE_TEST_SUITE_P(Cases, MirrorFailoverRefusalTest,
                         ::testing::Values(RefusalCase{"EveryMirrorMissesTheArchive",
                                                       false,
                                                       [](MirrorFailoverTest& t)
                                                       {
                                                           fs::remove(t.m_www / "m1/data/b.bin.pack");
                                                           fs::remove(t.m_www / "m2/data/b.bin.pack");
                                                       },
                                                       "Error downloading: data\\b.bin",
                                                       {}},
                                           RefusalCase{"EveryMirrorServesADamagedArchive",
                                                       false,
                                                       [](MirrorFailoverTest& t)
                                                       {
                                                           for (const char* pszMirror : {"m1", "m2"})
                                                           {
                                                               // The file downloads completely and fails only when
                                                               // it is unpacked, hence the "installing" line.
                                                               WriteFile(t.m_www / pszMirror / "data/b.bin.pack",
                                                                         "PK\x03\x04 not a zip");
                                                           }
                                                       },
                                                       "Error installing: data\\b.bin",
                                                       {}},
                                           RefusalCase{"TheOtherMirrorListsTheFileOtherwise",
                                                       false,
                                                       [](MirrorFailoverTest& t)
                                                       {
                                                           fs::remove(t.m_www / "m1/data/b.bin.pack");
                                                           t.ListOtherChecksum("m2", "data\\b.bin");
                                                       },
                                                       "Error downloading: data\\b.bin",
                                                       {"GET /m2/data/b.bin.pack "}},
                                           RefusalCase{"TheOtherMirrorServesAnotherSignedRelease",
                                                       true,
                                                       [](MirrorFailoverTest& t)
                                                       {
                                                           fs::remove(t.m_www / "m1/data/b.bin.pack");
                                                           // The same files signed again: a newer release the run did
                                                           // not start with.
                                                           const fs::path scratch = t.m_temp / "again";
                                                           for (const auto& [strPath, strContent] : t.m_client)
                                                           {
                                                               WriteFile(scratch / strPath, strContent);
                                                           }
                                                           // copy_file creates no folders, so this follows the
                                                           // loop that fills scratch. It precedes PackFolder,
                                                           // so the earlier release.dat is already there when
                                                           // the new one is signed.
                                                           fs::copy_file(t.m_www / "m2/release.dat",
                                                                         scratch / "release.dat");
                                                           // The same key signs again, so the signature on m2
                                                           // is valid; what differs from m1 is the release.
                                                           ASSERT_TRUE(PackFolder(scratch, t.m_keyFile));
                                                           fs::copy_file(scratch / "release.dat",
                                                                         t.m_www / "m2/release.dat",
                                                                         fs::copy_options::overwrite_existing);
                                                           // If both files were equal, m2 would serve the run's
                                                           // own release and the case would test nothing.
                                                           ASSERT_NE(ReadFile(t.m_www / "m1/release.dat"),
                                                                     ReadFile(t.m_www / "m2/release.dat"));
                                                       },
                                                       "Error downloading: data\\b.bin",
                                                       {"GET /m2/data/b.bin.pack "}}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// A mirror that cannot be reached is asked once in a run, not once per file it might have served.
TEST_F(MirrorFailoverTest, AnUnreachableMirrorIsAskedOnce)
{
    // m1 keeps its manifest but loses all four archives, so every file sends the run on to the
    // other mirrors.
    for (const char* pszPath : {"a.txt", "data/b.bin", "data/c.txt", "z.txt"})
    {
        fs::remove(m_www / "m1" / (std::string(pszPath) + ".pack"));
    }
    // The mirror between accepts connections and closes them unanswered: every request to it is one connection.
    std::vector<FaultReply> replies(8, FaultReply{""});
    // Eight replies are more than the four files need, so repeated requests would be recorded and
    // counted.
    FaultServer silent(replies);
    // Must precede Update, which turns "dead" into this host.
    m_strDeadHost = silent.Host();
    bool bResult = false;
    const std::vector<std::string> statuses = Update({"m1", "dead", "m2"}, std::nullopt, bResult);
    ASSERT_TRUE(bResult) << ::testing::PrintToString(statuses);
    EXPECT_EQ(ClientFiles(m_install), m_client);
    silent.Finish();
    // Asking once per file would give 4 requests here.
    EXPECT_EQ(silent.Requests().size(), 1u) << ::testing::PrintToString(silent.Requests());
}

} // namespace
