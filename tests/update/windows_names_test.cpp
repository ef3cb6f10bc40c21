// Names as a Windows folder sees them, against a real nginx: the program's own files in every spelling that names
// them, names a Windows folder cannot hold, and renames that only a case-insensitive folder sees as none.
#include "update/files/program_files.h"
#include "update/sign/release_file.h"
#include "update/sign/release_key.h"
#include "update/sign/sha256.h"
#include "update/update_worker.h"

#include "support/nginx_server.h"
#include "support/published_client.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace fs = std::filesystem;

namespace
{

std::string Slashes(std::string strPath)
{
    std::replace(strPath.begin(), strPath.end(), '\\', '/');
    return strPath;
}

class WindowsNamesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string strError;
        ASSERT_TRUE(GenerateReleaseKey(m_keyFile, m_publicKey, strError)) << strError;
        fs::create_directories(m_install);
        fs::create_directories(m_www);
        m_pServer = std::make_unique<NginxServer>(m_www);
    }

    void Publish(const ClientFileMap& client, bool bSigned = false, const std::string& strMirror = "m1")
    {
        ASSERT_TRUE(PublishClient(m_www / strMirror, client, bSigned ? m_keyFile : fs::path()));
    }

    // Lists strPath (as a manifest spells it) with strContent in the mirror's manifest, its archive where the
    // mirror serves it; signed, the release is signed again with the file in it.
    void AddListed(const std::string& strPath, const std::string& strContent, bool bSigned,
                   const std::string& strMirror = "m1")
    {
        const fs::path mirror = m_www / strMirror;
        ASSERT_TRUE(WriteArchiveOf(mirror / (Slashes(strPath) + ".pack"), strPath, strContent));
        const std::string strManifest =
            ReadFile(mirror / "patch.dat") + ManifestLine(ReferenceSum(strContent), strPath);
        WriteFile(mirror / "patch.dat", strManifest);
        if (!bSigned)
        {
            return;
        }
        std::string strError;
        std::optional<CRelease> release = VerifyRelease(ReadFile(mirror / "release.dat"), m_publicKey, strError);
        ASSERT_TRUE(release) << strError;
        release->files[strPath] = CReleaseFileEntry{CSha256::HexOf(strContent), strContent.size()};
        release->strManifestSha256 = CSha256::HexOf(strManifest);
        CReleaseSecretKey key;
        ASSERT_TRUE(ReadReleaseSecretKey(m_keyFile, key, strError)) << strError;
        const std::optional<std::string> text = SignRelease(*release, key, strError);
        ASSERT_TRUE(text) << strError;
        WriteFile(mirror / "release.dat", *text);
    }

    bool Update(CRecordingView& view, bool bWithKey = false)
    {
        CUpdateWorker worker;
        worker.SetReleaseKey(bWithKey ? std::optional(m_publicKey) : std::nullopt);
        ScopedCurrentDir cd(m_install);
        worker.SetMainWindow(&view);
        return worker.Run();
    }

    std::string Host(const std::string& strMirror = "m1") const { return m_pServer->Host() + "/" + strMirror; }

    // The archives the mirror was asked for, by request path.
    std::vector<std::string> ArchiveRequests() const
    {
        std::vector<std::string> requests;
        for (const std::string& strLine : Lines(m_pServer->AccessLog()))
        {
            const std::size_t nEnd = strLine.find(".pack ");
            if (strLine.starts_with("GET ") && nEnd != std::string::npos)
            {
                requests.push_back(strLine.substr(4, nEnd + 5 - 4));
            }
        }
        return requests;
    }

    TempDir m_temp;
    fs::path m_keyFile = m_temp / "publisher.key";
    fs::path m_www = m_temp / "www";
    fs::path m_install = m_temp / "install";
    CReleasePublicKey m_publicKey;
    std::unique_ptr<NginxServer> m_pServer;
};

// Windows resolves ".\\", "a\\..\\", letter case and trailing dots and spaces before it looks a name up: in every
// such spelling, unsigned or signed by the publisher's own key, the program's own files are passed over with a
// status line and nothing of them is fetched; the player's updater.ini (its server= and release_key=), program
// and window library stay byte for byte.
TEST_F(WindowsNamesTest, TheProgramsOwnFilesAreNeverInstalledWhateverTheSpelling)
{
    struct Case
    {
        const char* pszPath;
        bool bSigned;
    };
    const Case cases[] = {
        {".\\updater.ini", false},
        {"./updater.ini", false},
        {"a\\..\\updater.ini", false},
        {"UPDATER.INI", false},
        {"Updater.ini.", false},
        {"updater.ini. .", false},
        {"ZentorUpdate", false},
        {"ZentorUpdate", true},
        {"bin\\..\\zentorupdate.", false},
        {"ZentorUpdate.exe", true},
        {"libzentorupdate_window.so", false},
        {"libzentorupdate_window.so", true},
        {"LIBZENTORUPDATE_WINDOW.SO.", true},
        {"zentorupdate_window.dll", false},
        {".ZentorUpdate.Release", false},
        {".zentorupdate.index.", true},
        {".\\updater.ini", true},
    };
    const ClientFileMap players = {{"a.txt", "alpha\n"},
                                   {"updater.ini", "server=updates.example.net\nrelease_key=\n"},
                                   {"ZentorUpdate", "the player's program"},
                                   {"libzentorupdate_window.so", "the player's window library"}};
    for (const Case& c : cases)
    {
        const std::string strPath = c.pszPath;
        fs::remove_all(m_www / "m1");
        fs::remove_all(m_install);
        Publish({{"a.txt", "alpha\n"}}, c.bSigned);
        AddListed(strPath, "from the mirror: " + strPath, c.bSigned);
        for (const auto& [strName, strContent] : players)
        {
            if (strName != "a.txt")
            {
                WriteFile(m_install / strName, strContent);
            }
        }
        CRecordingView view({Host()}, 0);
        EXPECT_TRUE(Update(view, c.bSigned)) << strPath << ": " << ::testing::PrintToString(view.Statuses());
        EXPECT_EQ(ClientFiles(m_install), players) << strPath;
        const std::vector<std::string> statuses = view.Statuses();
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Skipping the updater's own file: " + strPath), 1)
            << strPath << ": " << ::testing::PrintToString(statuses);
    }
    const std::vector<std::string> requests = ArchiveRequests();
    EXPECT_EQ(requests, std::vector<std::string>(std::size(cases), "/m1/a.txt.pack")) << m_pServer->AccessLog();
}

// A list that names a file a Windows folder cannot hold, or two that it cannot hold side by side, is refused before
// anything is fetched, the detail naming the path and the rule: installed in part it would end every Windows run at
// the same file, or have two files take turns at one name. The install stays as it was, and the next mirror's list
// is the one that installs.
TEST_F(WindowsNamesTest, AListAWindowsFolderCannotHoldIsRefusedBeforeAnyFetch)
{
    struct Case
    {
        std::vector<const char*> paths;
        const char* pszRule;
    };
    const Case cases[] = {
        {{"sounds\\aux.wav"}, "\"aux.wav\" is a device name on Windows"},
        {{"con.txt"}, "\"con.txt\" is a device name"},
        {{"NUL"}, "\"NUL\" is a device name"},
        {{"LPT3.log"}, "device name"},
        {{"maps \\x.txt"}, "\"maps \" ends with a space"},
        {{"readme.txt."}, "\"readme.txt.\" ends with a dot"},
        {{"what?.txt"}, "\"what?.txt\" holds ?"},
        {{"a<b>.txt"}, "holds <"},
        {{"tab\x01.txt"}, "control character 0x01"},
        {{"Readme.txt", "readme.txt"}, "both Readme.txt and readme.txt, which name one file on Windows"},
        {{"\xC3\x89t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt"}, "which name one file on Windows"},
        {{"data\\a\xFE.bin", "data\\a\xFF.bin"}, "which name one file on Windows"},
        {{"maps", "Maps\\arena.map"}, "both maps and Maps\\arena.map, which Windows cannot hold: maps would be a file"},
    };
    for (const Case& c : cases)
    {
        fs::remove_all(m_www);
        fs::remove_all(m_install);
        WriteFile(m_install / "keep.txt", "the player's");
        Publish({{"a.txt", "alpha\n"}}, false, "m1");
        Publish({{"a.txt", "alpha\n"}}, false, "m2");
        for (const char* pszPath : c.paths)
        {
            AddListed(pszPath, std::string("content of ") + pszPath, false, "m1");
        }
        CRecordingView view({Host("m1")}, 0);
        EXPECT_FALSE(Update(view)) << c.paths[0];
        ASSERT_FALSE(view.Statuses().empty());
        EXPECT_EQ(view.Statuses().back(), "Error downloading update information") << c.paths[0];
        ASSERT_EQ(view.Details().size(), 1u) << c.paths[0];
        EXPECT_NE(view.Details()[0].find(std::string("patch.dat lists ")), std::string::npos) << view.Details()[0];
        EXPECT_NE(view.Details()[0].find(c.pszRule), std::string::npos) << view.Details()[0];
        EXPECT_EQ(TreeContents(m_install), (ClientFileMap{{"keep.txt", "the player's"}})) << c.paths[0];

        // With another mirror in the list, its list is the one taken.
        CRecordingView fallback({Host("m1"), Host("m2")}, 0);
        EXPECT_TRUE(Update(fallback)) << ::testing::PrintToString(fallback.Statuses());
        EXPECT_EQ(ClientFiles(m_install), (ClientFileMap{{"a.txt", "alpha\n"}, {"keep.txt", "the player's"}}));
    }
    for (const std::string& strRequest : ArchiveRequests())
    {
        EXPECT_EQ(strRequest, "/m2/a.txt.pack");
    }
}

// A release that renames a file in letter case only names the file the player has: it is current under the new name
// (or replaced in place when its content changed), never removed as the old name, and a later run changes nothing.
TEST_F(WindowsNamesTest, ARenameInLetterCaseOnlyNeverRemovesTheFile)
{
    struct Case
    {
        const char* pszBefore;
        const char* pszAfter;
        bool bChanged;
    };
    const Case cases[] = {
        {"\xC3\x9C"
         "bersicht.txt",
         "\xC3\xBC"
         "bersicht.txt",
         false}, // Übersicht, übersicht
        {"\xC3\x9C"
         "bersicht.txt",
         "\xC3\xBC"
         "bersicht.txt",
         true},
        {"Maps/\xC3\x89t\xC3\xA9.map", "maps/\xC3\xA9t\xC3\xA9.map", false},
        {"Readme.TXT", "readme.txt", false},
        {"\xD0\x94\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5.bin", "\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5.bin",
         true}, // Данные, данные
    };
    for (const Case& c : cases)
    {
        fs::remove_all(m_www);
        fs::remove_all(m_install);
        fs::create_directories(m_install);
        Publish({{c.pszBefore, "version 1"}, {"other.txt", "other"}});
        CRecordingView first({Host()}, 0);
        ASSERT_TRUE(Update(first)) << ::testing::PrintToString(first.Statuses());
        ASSERT_EQ(ClientFiles(m_install), (ClientFileMap{{c.pszBefore, "version 1"}, {"other.txt", "other"}}));

        fs::remove_all(m_www);
        const std::string strContent = c.bChanged ? "version 2" : "version 1";
        Publish({{c.pszAfter, strContent}, {"other.txt", "other"}});
        CRecordingView second({Host()}, 0);
        ASSERT_TRUE(Update(second)) << ::testing::PrintToString(second.Statuses());
        for (const std::string& strStatus : second.Statuses())
        {
            EXPECT_FALSE(strStatus.starts_with("Removing: ")) << c.pszAfter << ": " << strStatus;
            if (!c.bChanged)
            {
                EXPECT_FALSE(strStatus.starts_with("Downloading: ")) << c.pszAfter << ": " << strStatus;
            }
        }
        // The file keeps the name the folder gave it, as on Windows.
        EXPECT_EQ(ClientFiles(m_install), (ClientFileMap{{c.pszBefore, strContent}, {"other.txt", "other"}}))
            << c.pszAfter;

        CRecordingView third({Host()}, 0);
        ASSERT_TRUE(Update(third));
        for (const std::string& strStatus : third.Statuses())
        {
            EXPECT_FALSE(strStatus.starts_with("Downloading: ") || strStatus.starts_with("Removing: ")) << strStatus;
        }
        EXPECT_EQ(ClientFiles(m_install), (ClientFileMap{{c.pszBefore, strContent}, {"other.txt", "other"}}));
    }
}

} // namespace
