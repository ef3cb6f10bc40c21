#pragma once

#include <QIcon>
#include <QImage>

// The program's own artwork, looked up by resource id (res/<id>.png, compiled into the GUI library).
enum : unsigned
{
    IDR_MAINFRAME = 128,    // window icon, 32 x 32
    IDB_BACKGROUND = 129,   // window skin, 625 x 390
    IDB_CLOSE = 130,        // close button, 14 x 14
    IDB_CLOSE_HOT = 131,    //
    IDB_EXIT = 133,         // Exit button, 102 x 23
    IDB_EXIT_HOT = 134,     //
    IDB_START = 136,        // Start button, 102 x 23
    IDB_START_HOT = 137,    //
    IDB_VOTE = 138,         // Vote button, 102 x 23
    IDB_VOTE_HOT = 139,     //
    IDB_PLAY = 141,         // Play state of the Start button, 102 x 23
    IDB_PLAY_HOT = 142,     //
    IDB_MINIMIZE = 145,     // minimise button, 14 x 14
    IDB_MINIMIZE_HOT = 146, //
};

// Registers the compiled-in artwork with Qt's resource system. A resource compiled into a static library is
// not registered on its own; every lookup below calls this, and calling it again is harmless.
void InitSkinResources();

// The resource path of an id, e.g. ":/skin/129.png".
QString SkinResourcePath(unsigned nID);

// A bitmap resource at its own size and in its own colours, as 32-bit RGB without alpha (the bitmaps are
// 24-bit). A null image when there is no such resource.
QImage LoadBitmapResource(unsigned nID);

// The icon resource; a null icon when there is no such resource.
QIcon LoadIconResource(unsigned nID);
