// The program's resource and control ids, for the window in either toolkit and for the resource script
// (res/zentorupdate.rc.in), which the resource compiler reads: plain #define lines only.
#pragma once

// The main window's dialog template.
#define IDD_UPDATER_DIALOG 102

// The window icon (32 x 32) and the skin's bitmaps: pixels of magenta RGB(255, 0, 255) are transparent.
#define IDR_MAINFRAME 128    // window icon
#define IDB_BACKGROUND 129   // window skin, 625 x 390
#define IDB_CLOSE 130        // close button, 14 x 14
#define IDB_CLOSE_HOT 131    //
#define IDB_EXIT 133         // Exit button, 102 x 23
#define IDB_EXIT_HOT 134     //
#define IDB_START 136        // Start button, 102 x 23
#define IDB_START_HOT 137    //
#define IDB_VOTE 138         // Vote button, 102 x 23
#define IDB_VOTE_HOT 139     //
#define IDB_PLAY 141         // Play state of the Start button, 102 x 23
#define IDB_PLAY_HOT 142     //
#define IDB_MINIMIZE 145     // minimise button, 14 x 14
#define IDB_MINIMIZE_HOT 146 //

// The template's controls. Start and Vote carry the dialog's OK and cancel ids: Enter starts, Escape votes.
#define IDC_START 1
#define IDC_VOTE 2
#define IDC_CLOSE 1000
#define IDC_EXIT 1001
#define IDC_PROGRESS_FILE 1002
#define IDC_PROGRESS_TOTAL 1003
#define IDC_STATUS 1004
#define IDC_MIRRORS 1005
#define IDC_NEWS 1007
#define IDC_MINIMIZE 1008
