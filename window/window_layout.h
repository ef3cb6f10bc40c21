#pragma once

// The main window's layout, whatever toolkit draws it: its size and the place of every control in client
// pixels, the skin's colours for the bars, and the dialog template's units. The window lays its controls out by
// these and the artwork generator (res/make_art.cpp) draws the skin around the same places, so the skin and the
// controls cannot drift apart. Header only, no toolkit.

struct CLayoutPoint
{
    int x = 0;
    int y = 0;
};

struct CLayoutSize
{
    int cx = 0;
    int cy = 0;
};

struct CLayoutRect
{
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;

    constexpr int Right() const { return x + cx; }
    constexpr int Bottom() const { return y + cy; }
    constexpr bool IsEmpty() const { return cx <= 0 || cy <= 0; }
    constexpr bool operator==(const CLayoutRect&) const = default;
};

// An RGB colour of the skin.
struct CSkinColor
{
    unsigned char r = 0;
    unsigned char g = 0;
    unsigned char b = 0;
};

inline constexpr CLayoutSize kWindowSize{625, 390};

inline constexpr CLayoutRect kMinimizeButtonRect{583, 3, 14, 14};
inline constexpr CLayoutRect kCloseButtonRect{603, 3, 14, 14};
inline constexpr CLayoutRect kStartButtonRect{26, 332, 102, 23};
inline constexpr CLayoutRect kVoteButtonRect{264, 332, 102, 23};
inline constexpr CLayoutRect kExitButtonRect{504, 332, 102, 23};

// Where the news panel goes once its first document has completed.
inline constexpr CLayoutRect kNewsPanelRect{23, 68, 585, 200};

inline constexpr CLayoutRect kStatusLineRect{113, 283, 490, 14};
// The status line shows the skin from this point, two rows below its own place.
inline constexpr CLayoutPoint kStatusSkinOffset{113, 285};
inline constexpr CLayoutRect kFileBarRect{113, 300, 490, 9};
inline constexpr CLayoutRect kTotalBarRect{113, 315, 490, 9};

// The bars' empty and filled parts.
inline constexpr CSkinColor kBarTrackColor{243, 237, 225};
inline constexpr CSkinColor kBarFillColor{98, 58, 42};
// Magenta: the transparent colour of the button bitmaps.
inline constexpr CSkinColor kTransparentColor{255, 0, 255};

// The base units of the dialog template's font (8-point MS Sans Serif): a dialog unit is a quarter of the
// average character width and an eighth of its height.
inline constexpr int kDialogBaseUnitX = 6;
inline constexpr int kDialogBaseUnitY = 13;

constexpr CLayoutRect DialogUnitsToPixels(const CLayoutRect& rcDialogUnits, int nBaseX = kDialogBaseUnitX,
                                          int nBaseY = kDialogBaseUnitY)
{
    return {rcDialogUnits.x * nBaseX / 4, rcDialogUnits.y * nBaseY / 8, rcDialogUnits.cx * nBaseX / 4,
            rcDialogUnits.cy * nBaseY / 8};
}

// The mirror selector keeps its place from the dialog template (dialog units; the height is the drop-down
// list's).
inline constexpr CLayoutRect kMirrorComboTemplateRect{314, 20, 90, 78};
// The closed selector's height comes from the toolkit at run time; the skin's slot for it is drawn for this one.
inline constexpr int kMirrorComboSlotHeight = 22;
inline constexpr CLayoutRect kMirrorComboSlotRect{
    DialogUnitsToPixels(kMirrorComboTemplateRect).x, DialogUnitsToPixels(kMirrorComboTemplateRect).y,
    DialogUnitsToPixels(kMirrorComboTemplateRect).cx, kMirrorComboSlotHeight};

// Where the window puts the news panel: nothing (a zero rectangle) until its first document has completed.
constexpr CLayoutRect NewsPanelRect(bool bNewsShown)
{
    return bNewsShown ? kNewsPanelRect : CLayoutRect{};
}
