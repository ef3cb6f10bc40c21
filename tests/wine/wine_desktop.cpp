/*
 * Runs Windows programs under wine on an X display of their own and lets tests see and drive their
 * windows. The constructor, reached through Get, checks the tools, starts Xvfb and prepares a wine
 * prefix; the environment it assembles on the way is used by the later wine commands and by Start.
 * Probe turns the probe program's output into records for MainWindow and Find to search, while
 * pointer, key and screenshot calls go straight to the display. If a prerequisite is absent the
 * constructor stops early with a skip reason, leaving the members after that point unset.
 */
#include "wine/wine_desktop.h"

#include "support/tools.h"
#include "wine/wine_session.h"

#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// The order of the candidates is the preference; an empty path means that none can be executed,
// which the constructor turns into a skip reason.
fs::path FirstExecutable(std::initializer_list<const char*> candidates)
{
    for (const char* pszCandidate : candidates)
    {
        if (::access(pszCandidate, X_OK) == 0)
        {
            return pszCandidate;
        }
    }
    return {};
}

// Makes one single-quoted shell word. A quote inside closes the word, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'.
std::string Quoted(const std::string& strText)
{
    std::string strQuoted = "'";
    for (const char c : strText)
    {
        strQuoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return strQuoted + "'";
}

// A binary PPM (P6, 8 bits) as ImageMagick writes it.
CWineDesktop::CPicture ReadPpm(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string strMagic;
    int nWidth = 0;
    int nHeight = 0;
    int nMax = 0;
    in >> strMagic >> nWidth >> nHeight >> nMax;
    // Exactly one whitespace byte parts the header from the pixels. Skipping whitespace with >>
    // could swallow pixel bytes that happen to look like spaces.
    in.get();
    CWineDesktop::CPicture picture;
    // A missing file or a header cut short ends here too, because the failed reads leave the
    // stream in error.
    if (!in || strMagic != "P6" || nMax != 255 || nWidth <= 0 || nHeight <= 0)
    {
        return picture;
    }
    // Three bytes a pixel, so 2 by 3 pixels take 18 bytes. The cast on the first factor makes the
    // whole product std::size_t instead of int.
    picture.rgb.resize(static_cast<std::size_t>(nWidth) * nHeight * 3);
    in.read(reinterpret_cast<char*>(picture.rgb.data()), static_cast<std::streamsize>(picture.rgb.size()));
    if (!in)
    {
        return {};
    }
    // The size is set only once all the pixels are in, so a truncated file never yields a picture
    // with a size but partial content.
    picture.nWidth = nWidth;
    picture.nHeight = nHeight;
    return picture;
}

} // namespace

CWineDesktop::CWineDesktop()
    : m_wine(FirstExecutable({"/usr/lib/wine/wine64", "/usr/bin/wine64"})),
      m_wineserver(FirstExecutable({"/usr/lib/wine/wineserver", "/usr/bin/wineserver"})),
      m_program(VARNHOLT_WINDOWS_PROGRAM)
{
    const fs::path folder = m_program.parent_path();
    m_probe = folder / "window_probe.exe";
    m_kelvorn = folder / "kelvorn.exe";
    m_recordUrl = folder / "record_url.exe";
    if (m_wine.empty() || m_wineserver.empty())
    {
        m_strSkipReason = "wine64 is not installed (scripts/setup.sh installs it)";
        return;
    }
    for (const char* pszTool : {"Xvfb", "xdotool", "import", "convert"})
    {
        if (RunTool(std::string("command -v ") + pszTool + " >/dev/null") != 0)
        {
            m_strSkipReason = std::string(pszTool) + " is not installed (scripts/setup.sh installs it)";
            return;
        }
    }
    for (const fs::path& file : {m_program, m_probe, m_kelvorn, m_recordUrl})
    {
        if (!fs::is_regular_file(file))
        {
            m_strSkipReason = file.string() + " is not built (scripts/build_windows.sh)";
            return;
        }
    }
    m_pRoot = std::make_unique<TempDir>();
    const fs::path root = m_pRoot->Path();
    // A display of its own, on a number Xvfb picks; 24-bit colour, so screenshots hold the skin's exact pixels.
    const fs::path displayFile = root / "display";
    const fs::path pidFile = root / "xvfb.pid";
    // Xvfb writes its display number and a newline to descriptor 3, here a file. Waiting for the
    // newline keeps a half-written number from being used, such as 1 for 10. Xvfb runs in the
    // background of a subshell, which records its process id for the destructor.
    if (RunTool("(Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>" + displayFile.string() +
                " >/dev/null 2>&1 </dev/null & echo $! >" + pidFile.string() + ")") != 0 ||
        !WaitUntil([&] { return !ReadFile(displayFile).empty() && ReadFile(displayFile).back() == '\n'; }, 20000))
    {
        m_strSkipReason = "Xvfb did not start";
        return;
    }
    m_nXvfbPid = std::stoi(ReadFile(pidFile));
    // Drops the newline: a file holding 99 and a line end gives :99.
    m_strDisplay = ":" + ReadFile(displayFile).substr(0, ReadFile(displayFile).size() - 1);

    const fs::path prefix = root / "prefix";
    fs::create_directory(prefix);
    m_opened = root / "opened.txt";
    // The empty override for mscoree and mshtml turns both libraries off, so wine does not offer
    // to install Mono or Gecko while the prefix is made.
    m_environment = {"WINEPREFIX=" + prefix.string(), "WINEDEBUG=-all",
                     "WINEDLLOVERRIDES=mscoree,mshtml=", "LC_ALL=C.UTF-8", "DISPLAY=" + m_strDisplay};
    for (const std::string& strEntry : m_environment)
    {
        // The same settings as assignments in front of a shell command. They are joined unquoted,
        // so no entry may hold a space.
        m_strEnvironment += strEntry + " ";
    }
    // The prefix in this order: made, told there is no window manager (or every hidden window waits 2 s for one),
    // its first server left to end; then one server kept for the whole run and the prefix started in it (a server
    // kept from before the prefix was made would run a second copy of wine's services). Output to a file: wine's
    // services keep whatever pipe they are given open.
    const std::string strHandler =
        "\\\"" + WindowsPath(m_recordUrl) + "\\\" \\\"" + WindowsPath(m_opened) + "\\\" \\\"%1\\\"";
    // Without the ddeexec keys the shell starts the registered command for an address instead of
    // trying a DDE conversation first.
    const std::string strSetUp =
        Wine("wineboot -i") + " && " + Wine("reg add 'HKCU\\Software\\Wine\\X11 Driver' /v Managed /d N /f") + " && " +
        m_strEnvironment + m_wineserver.string() + " -w && " + m_strEnvironment + m_wineserver.string() + " -p && " +
        Wine("wineboot") + " && " +
        Wine("reg add 'HKCR\\http\\shell\\open\\command' /ve /d \"" + strHandler + "\" /f") + " && " +
        Wine("reg add 'HKCR\\https\\shell\\open\\command' /ve /d \"" + strHandler + "\" /f") + " && " +
        Wine("reg delete 'HKCR\\http\\shell\\open\\ddeexec' /f") + "; " +
        Wine("reg delete 'HKCR\\https\\shell\\open\\ddeexec' /f") + "; true";
    const fs::path log = root / "setup.log";
    if (RunTool("(" + strSetUp + ") >" + log.string() + " 2>&1 </dev/null") != 0)
    {
        throw std::runtime_error("cannot make the wine prefix: " + ReadFile(log));
    }
}

CWineDesktop::~CWineDesktop()
{
    // The environment is filled only after the display is up, so an empty one means no wine server
    // was started. This runs before the members are destroyed, while the prefix is still there.
    if (m_pRoot && !m_strEnvironment.empty())
    {
        RunTool(m_strEnvironment + m_wineserver.string() + " -k >/dev/null 2>&1");
    }
    // Process id 0 must not reach kill: it would signal the test's own process group.
    if (m_nXvfbPid > 0)
    {
        ::kill(m_nXvfbPid, SIGTERM);
    }
}

CWineDesktop& CWineDesktop::Get()
{
    static CWineDesktop desktop;
    return desktop;
}

// Gives a line for the shell with strCommand inserted as it is, so callers quote their own
// arguments.
std::string CWineDesktop::Wine(const std::string& strCommand) const
{
    return m_strEnvironment + m_wine.string() + " " + strCommand;
}

std::unique_ptr<CProgram> CWineDesktop::Start(const fs::path& folder, const std::vector<std::string>& args,
                                              const fs::path& program) const
{
    // Wine is the program that is started; the Windows program is its first argument, followed by
    // args. An empty program selects m_program.
    std::vector<std::string> wineArgs = {(program.empty() ? m_program : program).string()};
    wineArgs.insert(wineArgs.end(), args.begin(), args.end());
    return std::make_unique<CProgram>(folder, wineArgs, m_wine, m_environment);
}

CWineDesktop::CWindows CWineDesktop::Probe() const
{
    std::string strOut;
    RunTool(Wine(Quoted(m_probe.string())) + " 2>/dev/null </dev/null", &strOut);
    CWindows windows;
    // A carriage return left at the line end would become part of the window text and defeat the
    // title comparison in MainWindow.
    std::istringstream lines(WithUnixLineEnds(strOut));
    for (std::string strLine; std::getline(lines, strLine);)
    {
        CWindow window;
        std::istringstream fields(strLine);
        std::string strField;
        // The probe's answer none fails to parse as a depth and is skipped, so no window gives an
        // empty list.
        if (!(fields >> window.nDepth >> window.strClass))
        {
            continue;
        }
        while (fields >> strField)
        {
            const std::size_t nEq = strField.find('=');
            const std::string strName = strField.substr(0, nEq);
            // Without an equals sign the whole field is the name and the value is empty; pos=3/7
            // splits into pos and 3/7.
            const std::string strValue = nEq == std::string::npos ? "" : strField.substr(nEq + 1);
            if (strName == "id")
            {
                window.nId = std::stoi(strValue);
            }
            else if (strName == "visible")
            {
                window.bVisible = strValue == "1";
            }
            else if (strName == "enabled")
            {
                window.bEnabled = strValue == "1";
            }
            else if (strName == "rect")
            {
                std::sscanf(strValue.c_str(), "%d,%d,%d,%d", &window.nLeft, &window.nTop, &window.nRight,
                            &window.nBottom);
            }
            else if (strName == "pos")
            {
                int nPos = 0;
                int nUpper = 0;
                if (std::sscanf(strValue.c_str(), "%d/%d", &nPos, &nUpper) == 2)
                {
                    window.nPos = nPos;
                    window.nUpper = nUpper;
                }
            }
            else if (strName == "text")
            {
                // The rest of the line, spaces and all.
                const std::size_t nAt = strLine.find(" text=");
                // Six is the length of the marker with its leading space. Text is the last field,
                // and stopping here keeps words in a title from being read as fields.
                window.strText = strLine.substr(nAt + 6);
                break;
            }
        }
        windows.push_back(window);
    }
    return windows;
}

// Message boxes share the dialog class #32770, hence the check of the title as well. The result
// points into the given list, which must outlive it.
const CWineDesktop::CWindow* CWineDesktop::MainWindow(const CWindows& windows)
{
    for (const CWindow& window : windows)
    {
        if (window.nDepth == 0 && window.strClass == "#32770" && window.strText == "Varnholt - Client Updater")
        {
            return &window;
        }
    }
    return nullptr;
}

// Returns the first match in the probe's order, parents before their children. Without nId any
// control id matches; the pointer is valid only as long as the list.
const CWineDesktop::CWindow* CWineDesktop::Find(const CWindows& windows, const std::string& strClass,
                                                std::optional<int> nId, bool bVisibleOnly)
{
    for (const CWindow& window : windows)
    {
        if (window.strClass == strClass && (!nId || window.nId == *nId) && (!bVisibleOnly || window.bVisible))
        {
            return &window;
        }
    }
    return nullptr;
}

void CWineDesktop::SetDpi(int nDpi) const
{
    // LogPixels is in dots per inch: 96 is a scale of 100 percent, 144 is 150. The /f switch
    // replaces an earlier value without asking.
    RunTool(
        Wine("reg add 'HKCU\\Control Panel\\Desktop' /v LogPixels /t REG_DWORD /d " + std::to_string(nDpi) + " /f") +
        " >/dev/null 2>&1 </dev/null");
}

void CWineDesktop::MovePointer(int x, int y) const
{
    RunTool("DISPLAY=" + m_strDisplay + " xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
}

void CWineDesktop::Click(int x, int y) const
{
    // The pause lets the window receive the pointer's arrival before the left button is pressed
    // and released.
    RunTool("DISPLAY=" + m_strDisplay + " xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
            " sleep 0.1 click 1");
}

void CWineDesktop::Key(const std::string& strKey) const
{
    // No window is named, so the key goes to whatever has the focus. strKey is an xdotool key name
    // such as Return.
    RunTool("DISPLAY=" + m_strDisplay + " xdotool key " + strKey);
}

CWineDesktop::CPicture CWineDesktop::Screenshot(const std::string& strName, int x, int y, int cx, int cy) const
{
    const fs::path ppm = m_pRoot->Path() / (strName + ".ppm");
    const fs::path png = fs::path(VARNHOLT_BINARY_DIR) / (strName + ".png");
    // ImageMagick's geometry puts the size before the offset: 400 by 300 pixels at 10, 20 become
    // 400x300+10+20.
    const std::string strCrop =
        std::to_string(cx) + "x" + std::to_string(cy) + "+" + std::to_string(x) + "+" + std::to_string(y);
    // A depth of 8 gives the maximum of 255 that ReadPpm demands. The pixels returned come from
    // the PPM; the PNG is a copy in the build folder.
    RunTool("import -display " + m_strDisplay + " -window root -crop " + strCrop +
            " +repage -depth 8 ppm:" + ppm.string() + " && convert ppm:" + ppm.string() + " " + png.string());
    return ReadPpm(ppm);
}

CWineDesktop::CPicture CWineDesktop::LoadPicture(const fs::path& png) const
{
    // The .art part keeps this file apart from a screenshot of the same name: skin.png becomes
    // skin.art.ppm, a screenshot named skin becomes skin.ppm.
    const fs::path ppm = m_pRoot->Path() / (png.stem().string() + ".art.ppm");
    RunTool("convert " + png.string() + " -alpha off -depth 8 ppm:" + ppm.string());
    return ReadPpm(ppm);
}
