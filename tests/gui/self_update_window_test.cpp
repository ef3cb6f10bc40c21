// The real program's window on an X display of its own (Xvfb): the player presses Start (xdotool), the signed
// release carries a new updater and window library (this build, with a marker appended), and the new program takes
// the run over in a window of its own, with the new library it loads from where it waits, while the old one ends.

#include "update/files/updater_files.h"

#include "support/nginx_server.h"
#include "support/program.h"
#include "support/published_client.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

const std::string kMarker = "\nzentorupdate test marker: the new updater\n";

// An Xvfb on a display number it picks; ended with the object.
class CXvfb
{
public:
    explicit CXvfb(const fs::path& work)
    {
        const fs::path displayFile = work / "display";
        const fs::path pidFile = work / "xvfb.pid";
        if (RunTool("(Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>'" + displayFile.string() +
                    "' >/dev/null 2>&1 & echo $! >'" + pidFile.string() + "')") != 0 ||
            !WaitUntil([&] { return !ReadFile(displayFile).empty(); }, 10000))
        {
            return;
        }
        m_nPid = std::stoi(ReadFile(pidFile));
        m_strDisplay = ":" + Lines(ReadFile(displayFile)).at(0);
    }
    ~CXvfb()
    {
        if (m_nPid > 0)
        {
            ::kill(m_nPid, SIGTERM);
        }
    }
    CXvfb(const CXvfb&) = delete;
    CXvfb& operator=(const CXvfb&) = delete;

    const std::string& Display() const { return m_strDisplay; }
    int Tool(const std::string& strCommand, std::string* pOutput = nullptr) const
    {
        return RunTool("DISPLAY=" + m_strDisplay + " " + strCommand, pOutput);
    }

private:
    int m_nPid = -1;
    std::string m_strDisplay;
};

// The ids of the visible windows titled as the updater's.
std::vector<std::string> UpdaterWindows(const CXvfb& x)
{
    std::string strOut;
    x.Tool("xdotool search --onlyvisible --name 'Varnholt - Client Updater' 2>/dev/null", &strOut);
    return Lines(strOut);
}

TEST(SelfUpdateWindowTest, ANewUpdaterTakesTheRunOverInItsOwnWindowWithItsOwnLibrary)
{
#ifndef VARNHOLT_WINDOW_LIBRARY
    GTEST_SKIP() << "built without the window library";
#else
    if (RunTool("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v strip >/dev/null") != 0)
    {
        GTEST_SKIP() << "Xvfb, xdotool or strip is not installed (scripts/setup.sh installs them)";
    }
    TempDir root;
    const CXvfb x(root.Path());
    ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
    const ProgramResult keygen = RunProgram(root.Path(), {"-console", "-keygen:" + (root / "key").string()});
    ASSERT_EQ(keygen.nStatus, 0) << keygen.strErr;
    ASSERT_EQ(RunTool("strip -o '" + (root / "stripped").string() + "' '" + VARNHOLT_PROGRAM + "'"), 0);
    const std::string strOldProgram = ReadFile(VARNHOLT_PROGRAM);
    const std::string strOldLibrary = ReadFile(VARNHOLT_WINDOW_LIBRARY);
    const std::string strNewProgram = ReadFile(root / "stripped") + kMarker;
    const std::string strNewLibrary = strOldLibrary + kMarker;

    ClientFileMap client;
    for (int i = 0; i < 20; ++i)
    {
        client["data/part" + std::to_string(i) + ".txt"] = std::string(900 + i, static_cast<char>('a' + i));
    }
    ClientFileMap release = client;
    release[kLinuxUpdaterName] = strNewProgram;
    release[kLinuxWindowLibraryName] = strNewLibrary;
    ASSERT_TRUE(PublishClient(root / "www/mirror", release, root / "key"));
    WriteFile(root / "www/varnholt/updates/news/news.html", "<html><body><p>News</p></body></html>\n");
    NginxServer server(root / "www");
    ASSERT_TRUE(server.IsRunning());
    WriteFile(root / "www/varnholt/updates/mirror.dat", server.Host() + "/mirror The mirror\n");

    const fs::path install = root / "install";
    WriteFile(install / kLinuxUpdaterName, strOldProgram);
    fs::permissions(install / kLinuxUpdaterName, fs::perms(0755));
    WriteFile(install / kLinuxWindowLibraryName, strOldLibrary);
    WriteFile(install / "updater.ini", "server=" + server.Host() + "\nrelease_key=" + keygen.strOut.substr(0, 64) +
                                           "\nvote_host=vote.example\nvote_id=1\n");
    const std::vector<std::string> environment = {"DISPLAY=" + x.Display(), "QT_QPA_PLATFORM=xcb",
                                                  "LIBGL_ALWAYS_SOFTWARE=1"};
    // Slow enough for the window to show the line.
    CProgram program(install, {"-rate:2048"}, install / kLinuxUpdaterName, environment);
    ASSERT_TRUE(WaitUntil([&] { return UpdaterWindows(x).size() == 1 || !program.IsRunning(); }, 90000)) << "no window";
    ASSERT_TRUE(program.IsRunning()) << program.Err();
    const std::string strWindow = UpdaterWindows(x).at(0);
    std::string strGeometry;
    x.Tool("xdotool getwindowgeometry --shell " + strWindow, &strGeometry);
    int nX = -1;
    int nY = -1;
    for (const std::string& strLine : Lines(strGeometry))
    {
        if (strLine.starts_with("X="))
        {
            nX = std::stoi(strLine.substr(2));
        }
        else if (strLine.starts_with("Y="))
        {
            nY = std::stoi(strLine.substr(2));
        }
    }
    ASSERT_GE(nX, 0) << strGeometry;
    // Start: the button's place in the window's layout (26, 332, 102 x 23).
    ASSERT_EQ(
        x.Tool("xdotool mousemove " + std::to_string(nX + 26 + 51) + " " + std::to_string(nY + 332 + 11) + " click 1"),
        0);

    // The old process ends once the new one has reported in; the new one finishes the run and records the index.
    ASSERT_TRUE(WaitUntil([&] { return !program.IsRunning(); }, 90000)) << "the old updater did not end";
    const ProgramResult old = program.Wait();
    EXPECT_EQ(old.nStatus, 0) << old.strErr;
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(install / ".zentorupdate.index"); }, 90000))
        << "the new updater did not finish the run";
    EXPECT_TRUE(ReadFile(install / kLinuxUpdaterName) == strNewProgram) << "the new program is not in place";
    EXPECT_TRUE(ReadFile(install / kLinuxWindowLibraryName) == strNewLibrary) << "the new library is not in place";
    for (const auto& [strPath, strBytes] : client)
    {
        EXPECT_TRUE(ReadFile(install / strPath) == strBytes) << strPath;
    }
    for (const char* pszName : {kSwapRecordName, kNewProgramName, kOldProgramName, kNewLibraryName, kOldLibraryName})
    {
        EXPECT_FALSE(fs::exists(install / pszName)) << pszName;
    }
    // The window now is the new program's, which loaded the library it took over with.
    EXPECT_EQ(UpdaterWindows(x).size(), 1u);
    std::string strMaps;
    RunTool("for p in /proc/[0-9]*; do [ \"$(readlink $p/cwd)\" = '" + fs::canonical(install).string() +
                "' ] && cat $p/maps; done 2>/dev/null",
            &strMaps);
    EXPECT_NE(strMaps.find((fs::canonical(install) / kLinuxWindowLibraryName).string()), std::string::npos)
        << "the new program did not map the library";
    // Not the old library, which was replaced while the new program ran: that would be mapped as deleted.
    EXPECT_EQ(strMaps.find(std::string(kLinuxWindowLibraryName) + " (deleted)"), std::string::npos)
        << "the new program mapped the old library";
    EXPECT_EQ(strMaps.find(kNewLibraryName), std::string::npos) << "a map under the waiting name";
    KillProcessesIn(install);
#endif
}

} // namespace
