#pragma once

#include "window/resource_ids.h"

// The window's own texts and the skin of each button, whatever toolkit draws it.

// The window's title: on the task bar (the window has no caption).
inline constexpr const char* kWindowTitle = "Varnholt - Client Updater";
// The quit confirmation of the small close button, Exit and closing the window.
inline constexpr const char* kQuitQuestion = "Quit Varnholt Updater ?";

// The images and the tooltip of a skin button, as the window sets it up.
struct CButtonSkin
{
    unsigned nIDHot;
    unsigned nIDNormal;
    const char* pszToolTip;
};

inline constexpr CButtonSkin kCloseButtonSkin{IDB_CLOSE_HOT, IDB_CLOSE, "Exit Varnholt Updater"};
inline constexpr CButtonSkin kMinimizeButtonSkin{IDB_MINIMIZE_HOT, IDB_MINIMIZE, "Minimize Varnholt Updater"};
inline constexpr CButtonSkin kStartButtonSkin{IDB_START_HOT, IDB_START, "Start client update"};
inline constexpr CButtonSkin kVoteButtonSkin{IDB_VOTE_HOT, IDB_VOTE, "Vote for Varnholt"};
inline constexpr CButtonSkin kExitButtonSkin{IDB_EXIT_HOT, IDB_EXIT, "Exit Varnholt Updater"};
// The Start button once every file is current.
inline constexpr CButtonSkin kPlayButtonSkin{IDB_PLAY_HOT, IDB_PLAY, "Play Now On Varnholt"};
