#pragma once

#include <Qt>
#include <optional>

// The system's predefined cursors by their Windows ids, so callers name cursors as the window system does.
enum : unsigned
{
    IDC_ARROW = 32512,
    IDC_IBEAM = 32513,
    IDC_WAIT = 32514,
    IDC_CROSS = 32515,
    IDC_UPARROW = 32516,
    IDC_SIZENWSE = 32642,
    IDC_SIZENESW = 32643,
    IDC_SIZEWE = 32644,
    IDC_SIZENS = 32645,
    IDC_SIZEALL = 32646,
    IDC_NO = 32648,
    IDC_HAND = 32649,
    IDC_APPSTARTING = 32650,
    IDC_HELP = 32651,
};

// The Qt cursor shape of a predefined cursor id; empty when the system has no cursor with that id.
std::optional<Qt::CursorShape> SystemCursorShape(unsigned nIDCursor);
