#pragma once

#include "support/program.h"
#include "support/temp_dir.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The Windows program's window under wine on an X display of its own, for the window tests: an Xvfb started on a
// display number it picks itself, a wine prefix made for windows (wineboot, no window manager expected, one
// wineserver kept running), the shell's handler of http and https addresses replaced by record_url.exe, and the
// tools that act as the player (xdotool) and look at the screen (ImageMagick's import). Made once per test run;
// every test is skipped, with SkipReason(), when a piece is missing.
class CWineDesktop
{
public:
    // One window of the program as window_probe.exe tells it.
    struct CWindow
    {
        int nDepth = 0;
        std::string strClass;
        int nId = 0;
        bool bVisible = false;
        bool bEnabled = false;
        int nLeft = 0;
        int nTop = 0;
        int nRight = 0;
        int nBottom = 0;
        std::optional<int> nPos;   // progress bars
        std::optional<int> nUpper; //
        std::string strText;

        int Width() const { return nRight - nLeft; }
        int Height() const { return nBottom - nTop; }
        int CentreX() const { return (nLeft + nRight) / 2; }
        int CentreY() const { return (nTop + nBottom) / 2; }
    };
    using CWindows = std::vector<CWindow>;

    // An RGB picture, top row first.
    struct CPicture
    {
        int nWidth = 0;
        int nHeight = 0;
        std::vector<uint8_t> rgb;

        bool IsEmpty() const { return nWidth == 0; }
        const uint8_t* At(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * nWidth + x) * 3]; }
    };

    CWineDesktop();
    ~CWineDesktop();
    CWineDesktop(const CWineDesktop&) = delete;
    CWineDesktop& operator=(const CWineDesktop&) = delete;

    static CWineDesktop& Get();

    const std::string& SkipReason() const { return m_strSkipReason; }
    const std::filesystem::path& Program() const { return m_program; }
    const std::filesystem::path& Kelvorn() const { return m_kelvorn; }
    // Where record_url.exe writes the addresses the shell was asked to open, one a line.
    const std::filesystem::path& OpenedFile() const { return m_opened; }

    // ZentorUpdate.exe (or program) started through wine in folder.
    std::unique_ptr<CProgram> Start(const std::filesystem::path& folder, const std::vector<std::string>& args,
                                    const std::filesystem::path& program = {}) const;
    // What the window shows now: nothing when the program shows no window.
    CWindows Probe() const;
    // The main window and the first window of a class (and id) in a probe.
    static const CWindow* MainWindow(const CWindows& windows);
    static const CWindow* Find(const CWindows& windows, const std::string& strClass, std::optional<int> nId = {},
                               bool bVisibleOnly = true);

    // The display's DPI for programs started from now on (96: 100 %).
    void SetDpi(int nDpi) const;

    // The player: the pointer to a screen point, a click there, a key (xdotool's names: Escape, Return).
    void MovePointer(int x, int y) const;
    void Click(int x, int y) const;
    void Key(const std::string& strKey) const;

    // The screen's rectangle, written as <name>.png beside the build and returned.
    CPicture Screenshot(const std::string& strName, int x, int y, int cx, int cy) const;
    // A PNG of the artwork as a picture.
    CPicture LoadPicture(const std::filesystem::path& png) const;

private:
    std::string Wine(const std::string& strCommand) const;

    std::filesystem::path m_wine;
    std::filesystem::path m_wineserver;
    std::filesystem::path m_program;
    std::filesystem::path m_probe;
    std::filesystem::path m_kelvorn;
    std::filesystem::path m_recordUrl;
    std::unique_ptr<TempDir> m_pRoot;
    std::filesystem::path m_opened;
    std::string m_strDisplay;
    int m_nXvfbPid = 0;
    std::vector<std::string> m_environment;
    std::string m_strEnvironment; // the same, for a shell command
    std::string m_strSkipReason;
};
