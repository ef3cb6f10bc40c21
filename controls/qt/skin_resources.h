#pragma once

#include "window/resource_ids.h"

#include <QIcon>
#include <QImage>

// The program's own artwork, looked up by resource id (window/resource_ids.h; res/<id>.png, compiled into the
// window library).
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
