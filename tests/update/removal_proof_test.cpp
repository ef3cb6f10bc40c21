// An installed client, every file indexed as the program's, updated from a mirror whose patch.dat is not the
// publisher's whole list: a web page (a single-page site, a captive portal's login), half a manifest served with a
// correct length, an empty one. Nothing is removed, and the run ends as the case says: a failed download with its
// detail, or the listed files checked and one line saying why nothing goes.
#include "update/files/program_files.h"
#include "update/sign/release_file.h"
#include "update/sign/release_key.h"
#include "update/sign/sha256.h"
#include "update/update_worker.h"

#include "support/nginx_server.h"
#include "support/published_client.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace
{

constexpr std::size_t kFiles = 40;
constexpr std::size_t kKept = 16; // the files a cut manifest still lists

constexpr const char* kInfoError = "Error downloading update information";

const char* const kHtml = "<!DOCTYPE html>\n<html><head><title>Sign in</title></head><body>Welcome!</body></html>\n";

ClientFileMap Client()
{
    ClientFileMap client;
    for (std::size_t i = 0; i < kFiles; ++i)
    {
        char sz[32];
        std::snprintf(sz, sizeof(sz), "data/file_%02zu.bin", i);
        client[sz] = RandomBytes(200 + i * 37, static_cast<unsigned>(i + 1));
    }
    return client;
}

// The first nLines lines of a manifest text.
std::string FirstLines(const std::string& strText, std::size_t nLines)
{
    std::size_t nEnd = 0;
    for (std::size_t i = 0; i < nLines; ++i)
    {
        nEnd = strText.find('\n', nEnd) + 1;
    }
    return strText.substr(0, nEnd);
}

std::size_t Count(const std::vector<std::string>& lines, const std::string& strPrefix)
{
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& s) { return s.starts_with(strPrefix); }));
}

class RemovalProofTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(PublishClient(m_www / "release", m_client));
        WriteFile(m_www / "spa/index.html", kHtml);
        WriteFile(m_www / "login/index.html", kHtml);
        fs::create_directories(m_install);
        const CRun installed = Update("release");
        ASSERT_TRUE(installed.bOk) << ::testing::PrintToString(installed.statuses);
        ASSERT_EQ(Count(installed.statuses, "Downloading: "), kFiles);
        ASSERT_EQ(ClientFiles(m_install), m_client);
    }

    struct CRun
    {
        bool bOk = false;
        std::vector<std::string> statuses;
        std::vector<std::string> details;
    };
    CRun Update(const std::string& strFolder)
    {
        CRecordingView view({m_server.Host() + "/" + strFolder}, 0);
        CUpdateWorker worker;
        ScopedCurrentDir cd(m_install);
        worker.SetMainWindow(&view);
        CRun run;
        run.bOk = worker.Run();
        run.statuses = view.Statuses();
        run.details = view.Details();
        return run;
    }

    // A mirror folder holding what the release's does, as a later step changes it.
    fs::path CopyOfRelease(const std::string& strFolder)
    {
        fs::copy(m_www / "release", m_www / strFolder, fs::copy_options::recursive);
        return m_www / strFolder;
    }

    TempDir m_temp;
    fs::path m_www = m_temp / "www";
    fs::path m_install = m_temp / "install";
    const ClientFileMap m_client = Client();
    // A single-page site answers every missing name with its page; a captive portal sends every request to its
    // login page.
    NginxServer m_server{m_www,
                         {"location /spa/ { try_files $uri /spa/index.html; }\n"
                          "location /portal/ { return 302 http://127.0.0.1:{port}/login/index.html; }\n"}};
};

struct ProofCase
{
    const char* pszName;
    // Makes the mirror folder the run updates from (the published release is in www/release); returns its name.
    std::function<std::string(RemovalProofTest& test, const fs::path& www)> mirror;
    bool bSucceeds;
    std::string strLine; // the error line; for a run that succeeds, the line before the closing line
    std::string strDetail{};
};

void PrintTo(const ProofCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class RemovalProofCaseTest : public RemovalProofTest, public ::testing::WithParamInterface<ProofCase>
{
public:
    using RemovalProofTest::CopyOfRelease;
};

const std::string kNotRemoving = "Not removing " + std::to_string(kFiles - kKept) +
                                 " files the update no longer lists: its patch.dat is not proven complete (";

TEST_P(RemovalProofCaseTest, RemovesNothing)
{
    const ProofCase& c = GetParam();
    const std::string strFolder = c.mirror(*this, m_www);
    const CRun run = Update(strFolder);
    EXPECT_EQ(run.bOk, c.bSucceeds);
    EXPECT_EQ(Count(run.statuses, "Removing: "), 0u) << ::testing::PrintToString(run.statuses);
    EXPECT_EQ(ClientFiles(m_install), m_client);
    ASSERT_GE(run.statuses.size(), 2u);
    if (c.bSucceeds)
    {
        EXPECT_EQ(run.statuses.back(), kClosingLine);
        EXPECT_EQ(run.statuses[run.statuses.size() - 2], c.strLine);
        EXPECT_EQ(Count(run.statuses, "Not removing "), 1u);
        EXPECT_EQ(Count(run.statuses, "Downloading: "), 0u);
        EXPECT_TRUE(run.details.empty()) << ::testing::PrintToString(run.details);
    }
    else
    {
        EXPECT_EQ(run.statuses.back(), c.strLine);
        EXPECT_EQ(run.details, std::vector<std::string>{c.strDetail});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemovalProofCaseTest,
    ::testing::Values(
        ProofCase{"APageOfASinglePageSite", [](RemovalProofTest&, const fs::path&) { return "spa"; }, false, kInfoError,
                  "what the mirror sent as patch.dat is not a manifest (a web page)"},
        ProofCase{"ACaptivePortalsRedirectToItsLogin", [](RemovalProofTest&, const fs::path&) { return "portal"; },
                  false, kInfoError, "what the mirror sent as patch.dat is not a manifest (a web page)"},
        ProofCase{"AnEmptyManifest",
                  [](RemovalProofTest& test, const fs::path&)
                  {
                      WriteFile(static_cast<RemovalProofCaseTest&>(test).CopyOfRelease("empty") / "patch.dat", "");
                      return "empty";
                  },
                  false, kInfoError, "the mirror's patch.dat is empty"},
        // A mirror still receiving patch.dat serves what it has so far, with its length: the lines of 16 files.
        ProofCase{"HalfAManifest",
                  [](RemovalProofTest& test, const fs::path&)
                  {
                      const fs::path half = static_cast<RemovalProofCaseTest&>(test).CopyOfRelease("half");
                      WriteFile(half / "patch.dat", FirstLines(ReadFile(half / "patch.dat"), kKept));
                      return "half";
                  },
                  true, kNotRemoving + "release.dat was made for another patch.dat)"},
        ProofCase{"HalfAManifestWithoutItsRecord",
                  [](RemovalProofTest& test, const fs::path&)
                  {
                      const fs::path half = static_cast<RemovalProofCaseTest&>(test).CopyOfRelease("bare");
                      WriteFile(half / "patch.dat", FirstLines(ReadFile(half / "patch.dat"), kKept));
                      fs::remove(half / "release.dat");
                      return "bare";
                  },
                  true, kNotRemoving + "the mirror answered 404 Not Found for release.dat)"},
        // Cut inside a line: the cut line names a file nobody published, which cannot be fetched.
        ProofCase{"HalfAManifestCutInsideALine",
                  [](RemovalProofTest& test, const fs::path&)
                  {
                      const fs::path half = static_cast<RemovalProofCaseTest&>(test).CopyOfRelease("cut");
                      const std::string strText = ReadFile(half / "patch.dat");
                      const std::string strCut = FirstLines(strText, kKept);
                      const std::size_t nTab = strText.find('\t', strCut.size());
                      WriteFile(half / "patch.dat", strText.substr(0, nTab + 8));
                      return "cut";
                  },
                  false, "Error downloading: data\\fi", "the mirror answered 404 Not Found for data\\fi"},
        // A record of this very text, whose count says a line was not read: a line of a later format.
        ProofCase{"ALineThisProgramCannotRead",
                  [](RemovalProofTest& test, const fs::path&)
                  {
                      const fs::path later = static_cast<RemovalProofCaseTest&>(test).CopyOfRelease("later");
                      const std::string strText =
                          FirstLines(ReadFile(later / "patch.dat"), kKept) + "0x123456789\tdata\\file_39.bin\n";
                      WriteFile(later / "patch.dat", strText);
                      WriteFile(later / "release.dat", FormatReleaseRecord(7, CSha256::HexOf(strText), kKept + 1));
                      return "later";
                  },
                  true, kNotRemoving + "release.dat counts 17 files, patch.dat gave 16)"}),
    [](const ::testing::TestParamInfo<ProofCase>& info) { return std::string(info.param.pszName); });

// What a proven list drops goes: with the record the pack run writes without a key, and with a signed release,
// which a player without a key takes as proof that the list is whole. Files an unproven run kept stay the
// program's, so the next proven run removes them.
TEST_F(RemovalProofTest, AProvenListRemovesWhatItDropsAndWhatAnUnprovenRunKept)
{
    const fs::path half = CopyOfRelease("half");
    WriteFile(half / "patch.dat", FirstLines(ReadFile(half / "patch.dat"), kKept));
    ASSERT_EQ(Count(Update("half").statuses, "Not removing "), 1u);

    ClientFileMap smaller;
    for (const auto& [strPath, strContent] : m_client)
    {
        if (smaller.size() < kKept)
        {
            smaller[strPath] = strContent;
        }
    }
    TempDir keys;
    CReleasePublicKey publicKey;
    std::string strError;
    ASSERT_TRUE(GenerateReleaseKey(keys / "release.key", publicKey, strError)) << strError;
    for (const bool bSigned : {false, true})
    {
        SCOPED_TRACE(bSigned ? "a signed release" : "the unsigned record");
        const std::string strFolder = bSigned ? "signed" : "smaller";
        ASSERT_TRUE(PublishClient(m_www / strFolder, smaller, bSigned ? keys / "release.key" : fs::path()));
        EXPECT_EQ(VerifyRelease(ReadFile(m_www / strFolder / "release.dat"), publicKey, strError).has_value(), bSigned);
        const CRun run = Update(strFolder);
        ASSERT_TRUE(run.bOk) << ::testing::PrintToString(run.statuses);
        EXPECT_EQ(Count(run.statuses, "Removing: "), kFiles - kKept) << ::testing::PrintToString(run.statuses);
        EXPECT_EQ(Count(run.statuses, "Not removing "), 0u);
        EXPECT_EQ(ClientFiles(m_install), smaller);
        // The whole release again, its files the program's once more.
        const CRun whole = Update("release");
        ASSERT_TRUE(whole.bOk);
        ASSERT_EQ(Count(whole.statuses, "Downloading: "), kFiles - kKept);
    }
}

} // namespace
