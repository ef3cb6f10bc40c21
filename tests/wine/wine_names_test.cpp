// Names as the Windows program sees them, through wine, against nginx: the program's own files in every spelling
// that names them, lists a Windows folder cannot hold, a rename in letter case only; each run beside the Linux
// program on a copy of the same install, with the same lines and the same files.

#include "update/run/worker.h"

#include "support/nginx_server.h"
#include "support/program.h"
#include "support/published_client.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"
#include "support/tools.h"
#include "wine/installed_files.h"
#include "wine/wine_test.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace
{

class WineNamesTest : public CWineTest
{
protected:
    void SetUp() override
    {
        CWineTest::SetUp();
        if (IsSkipped())
        {
            return;
        }
        fs::create_directories(m_www);
        fs::create_directories(m_install);
        m_pServer = std::make_unique<NginxServer>(m_www);
    }

    // The client published by the Linux program's -pack -delete into www/mirror.
    void Publish(const ClientFileMap& client)
    {
        fs::remove_all(m_www / "mirror");
        for (const auto& [strPath, strBytes] : client)
        {
            WriteFile(m_www / "mirror" / strPath, strBytes);
        }
        const ProgramResult pack = RunProgram(m_www / "mirror", {"-console", "-pack", "-delete"});
        ASSERT_EQ(pack.nStatus, 0) << pack.strOut << pack.strErr;
    }

    // strPath listed (as a manifest spells it) with its archive where the mirror serves it.
    void AddListed(const std::string& strPath, const std::string& strContent)
    {
        std::string strSlashes = strPath;
        std::replace(strSlashes.begin(), strSlashes.end(), '\\', '/');
        ASSERT_TRUE(WriteArchiveOf(m_www / "mirror" / (strSlashes + ".pack"), strPath, strContent));
        WriteFile(m_www / "mirror/patch.dat",
                  ReadFile(m_www / "mirror/patch.dat") + ManifestLine(ReferenceSum(strContent), strPath));
    }

    // The Windows program's run in the install folder and the Linux program's in a copy of it: the same status,
    // lines and files.
    ProgramResult RunBesideLinux()
    {
        const std::vector<std::string> args = {"-console", "-mirror:" + m_pServer->Host() + "/mirror"};
        const fs::path twin = m_root / "linux-install";
        fs::remove_all(twin);
        fs::copy(m_install, twin, fs::copy_options::recursive);
        const ProgramResult windows = Wine().Run(m_install, args);
        const ProgramResult linux = RunProgram(twin, args);
        EXPECT_EQ(windows.nStatus, linux.nStatus) << windows.strOut << windows.strErr;
        EXPECT_EQ(WithUnixLineEnds(windows.strOut), linux.strOut);
        EXPECT_EQ(WithUnixLineEnds(windows.strErr), linux.strErr);
        EXPECT_EQ(DifferingPaths(InstalledFiles(twin), InstalledFiles(m_install)), "");
        return windows;
    }

    TempDir m_root;
    fs::path m_www = m_root / "www";
    fs::path m_install = m_root / "install";
    std::unique_ptr<NginxServer> m_pServer;
};

// Windows itself resolves these spellings to the program's files: every one is passed over, and the player's
// updater.ini and program stay.
TEST_F(WineNamesTest, TheProgramsOwnFilesAreNeverInstalledWhateverTheSpelling)
{
    Publish({{"a.txt", "alpha\n"}});
    const std::vector<std::string> spellings = {
        ".\\updater.ini",      "a\\..\\UPDATER.INI",         "Updater.ini.",
        "ZentorUpdate.exe",    "bin\\..\\zentorupdate.EXE ", "zentorupdate_window.dll",
        ".zentorupdate.index."};
    for (const std::string& strPath : spellings)
    {
        AddListed(strPath, "from the mirror: " + strPath);
    }
    const ClientFileMap players = {{"updater.ini", "server=updates.example.net\r\nrelease_key=\r\n"},
                                   {"ZentorUpdate.exe", "the player's program"},
                                   {"zentorupdate_window.dll", "the player's window"}};
    for (const auto& [strName, strBytes] : players)
    {
        WriteFile(m_install / strName, strBytes);
    }
    const ProgramResult result = RunBesideLinux();
    EXPECT_EQ(result.nStatus, 0) << result.strOut << result.strErr;
    ClientFileMap expected = players;
    expected["a.txt"] = "alpha\n";
    EXPECT_EQ(DifferingPaths(InstalledFiles(m_install), expected), "");
    for (const std::string& strPath : spellings)
    {
        // A manifest path loses its trailing spaces.
        const std::string strListed = strPath.substr(0, strPath.find_last_not_of(' ') + 1);
        EXPECT_NE(WithUnixLineEnds(result.strOut).find("Skipping the updater's own file: " + strListed + "\n"),
                  std::string::npos)
            << strListed << "\n"
            << result.strOut;
    }
    EXPECT_EQ(m_pServer->AccessLog().find("updater.ini.pack"), std::string::npos) << m_pServer->AccessLog();
}

// A list a Windows folder cannot hold ends the Windows program's run as the Linux one's, before any fetch, the rule
// in the detail; nothing of the install changes.
TEST_F(WineNamesTest, AListAWindowsFolderCannotHoldIsRefused)
{
    struct Case
    {
        std::vector<const char*> paths;
        const char* pszRule;
    };
    const Case cases[] = {
        {{"sounds\\aux.wav"}, "\"aux.wav\" is a device name on Windows"},
        {{"maps \\x.txt"}, "\"maps \" ends with a space"},
        {{"what?.txt"}, "holds ?"},
        {{"\xC3\x89t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt"}, "which name one file on Windows"},
        {{"a\xFE.bin", "a\xFF.bin"}, "which name one file on Windows"},
        {{"maps", "Maps\\arena.map"}, "maps would be a file and a folder"},
    };
    for (const Case& c : cases)
    {
        Publish({{"a.txt", "alpha\n"}});
        for (const char* pszPath : c.paths)
        {
            AddListed(pszPath, std::string("content of ") + pszPath);
        }
        fs::remove_all(m_install);
        WriteFile(m_install / "keep.txt", "the player's");
        const ProgramResult result = RunBesideLinux();
        EXPECT_EQ(result.nStatus, 1) << result.strOut << result.strErr;
        EXPECT_NE(WithUnixLineEnds(result.strOut).find("Error downloading update information\n"), std::string::npos)
            << result.strOut;
        EXPECT_NE(result.strErr.find(c.pszRule), std::string::npos) << result.strErr;
        EXPECT_EQ(DifferingPaths(InstalledFiles(m_install), {{"keep.txt", "the player's"}}), "");
    }
    EXPECT_EQ(m_pServer->AccessLog().find(".pack "), std::string::npos) << m_pServer->AccessLog();
}

// A release that renames Übersicht.txt to übersicht.txt names the file the Windows player has: it is replaced in
// place, never removed, and the next run finds it current.
TEST_F(WineNamesTest, ARenameInLetterCaseOnlyNeverRemovesTheFile)
{
    Publish({{"\xC3\x9C"
              "bersicht.txt",
              "version 1"},
             {"other.txt", "other"}});
    ProgramResult result = RunBesideLinux();
    ASSERT_EQ(result.nStatus, 0) << result.strOut << result.strErr;
    Publish({{"\xC3\xBC"
              "bersicht.txt",
              "version 2"},
             {"other.txt", "other"}});
    result = RunBesideLinux();
    EXPECT_EQ(result.nStatus, 0) << result.strOut << result.strErr;
    EXPECT_EQ(WithUnixLineEnds(result.strOut).find("Removing: "), std::string::npos) << result.strOut;
    EXPECT_EQ(DifferingPaths(InstalledFiles(m_install), {{"\xC3\x9C"
                                                          "bersicht.txt",
                                                          "version 2"},
                                                         {"other.txt", "other"}}),
              "");
    result = RunBesideLinux();
    EXPECT_EQ(result.nStatus, 0) << result.strOut << result.strErr;
    EXPECT_EQ(WithUnixLineEnds(result.strOut).find("Downloading: "), std::string::npos) << result.strOut;
}

} // namespace
