#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// The main window's layout: its size and the place of every control, in client pixels. The window lays its
// controls out by these and the artwork generator (res/make_art.cpp) draws the skin around the same places, so
// the skin and the controls cannot drift apart. Header only and QtCore types only: the generator links nothing
// but Qt6::Gui.

inline constexpr QSize kWindowSize(625, 390);

inline constexpr QRect kMinimizeButtonRect(583, 3, 14, 14);
inline constexpr QRect kCloseButtonRect(603, 3, 14, 14);
inline constexpr QRect kStartButtonRect(26, 332, 102, 23);
inline constexpr QRect kVoteButtonRect(264, 332, 102, 23);
inline constexpr QRect kExitButtonRect(504, 332, 102, 23);

// Where the news panel goes once its first document has completed.
inline constexpr QRect kNewsPanelRect(23, 68, 585, 200);

inline constexpr QRect kStatusLineRect(113, 283, 490, 14);
// The status line shows the skin from this point, two rows below its own place.
inline constexpr QPoint kStatusSkinOffset(113, 285);
inline constexpr QRect kFileBarRect(113, 300, 490, 9);
inline constexpr QRect kTotalBarRect(113, 315, 490, 9);

// The base units of the dialog template's font (8-point MS Sans Serif): a dialog unit is a quarter of the
// average character width and an eighth of its height.
inline constexpr int kDialogBaseUnitX = 6;
inline constexpr int kDialogBaseUnitY = 13;

constexpr QRect DialogUnitsToPixels(const QRect& rcDialogUnits, int nBaseX = kDialogBaseUnitX,
                                    int nBaseY = kDialogBaseUnitY)
{
    return QRect(rcDialogUnits.x() * nBaseX / 4, rcDialogUnits.y() * nBaseY / 8, rcDialogUnits.width() * nBaseX / 4,
                 rcDialogUnits.height() * nBaseY / 8);
}

// The mirror selector keeps its place from the dialog template (dialog units; the height is the drop-down
// list's).
inline constexpr QRect kMirrorComboTemplateRect(314, 20, 90, 78);
// The closed selector's height comes from the style at run time; the skin's slot for it is drawn for this one.
inline constexpr int kMirrorComboSlotHeight = 22;
inline constexpr QRect kMirrorComboSlotRect(DialogUnitsToPixels(kMirrorComboTemplateRect).topLeft(),
                                            QSize(DialogUnitsToPixels(kMirrorComboTemplateRect).width(),
                                                  kMirrorComboSlotHeight));
