/*
 * Converts the core's layout values to Qt types field by field, without scaling, and builds
 * compile-time constants from them, so the numbers themselves stay in the core's header.
 */
#pragma once

#include "window/window_layout.h"

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>

// The window core's layout (window/window_layout.h) in Qt's types, for the Qt window and the artwork generator
// (res/make_art.cpp). Header only and QtCore/QtGui types only: the generator links nothing but Qt6::Gui.

constexpr QRect QtRect(const CLayoutRect& rc)
{
    // QRect takes a width and height here, not a second corner; x 10 and cx 20 give right() 29,
    // one less than x + cx.
    return QRect(rc.x, rc.y, rc.cx, rc.cy);
}

constexpr QPoint QtPoint(const CLayoutPoint& pt)
{
    return QPoint(pt.x, pt.y);
}

constexpr QSize QtSize(const CLayoutSize& size)
{
    return QSize(size.cx, size.cy);
}

inline QColor QtColor(const CSkinColor& cr)
{
    return QColor(cr.r, cr.g, cr.b);
}

constexpr QRect DialogUnitsToPixels(const QRect& rcDialogUnits, int nBaseX = kDialogBaseUnitX,
                                    int nBaseY = kDialogBaseUnitY)
{
    // The CLayoutRect argument selects the core's overload, so this does not call itself and the
    // rounding stays the core's.
    return QtRect(DialogUnitsToPixels(
        CLayoutRect{rcDialogUnits.x(), rcDialogUnits.y(), rcDialogUnits.width(), rcDialogUnits.height()}, nBaseX,
        nBaseY));
}

inline constexpr QSize kQtWindowSize = QtSize(kWindowSize);
inline constexpr QRect kQtMinimizeButtonRect = QtRect(kMinimizeButtonRect);
inline constexpr QRect kQtCloseButtonRect = QtRect(kCloseButtonRect);
inline constexpr QRect kQtStartButtonRect = QtRect(kStartButtonRect);
inline constexpr QRect kQtVoteButtonRect = QtRect(kVoteButtonRect);
inline constexpr QRect kQtExitButtonRect = QtRect(kExitButtonRect);
inline constexpr QRect kQtNewsPanelRect = QtRect(kNewsPanelRect);
inline constexpr QRect kQtStatusLineRect = QtRect(kStatusLineRect);
inline constexpr QPoint kQtStatusSkinOffset = QtPoint(kStatusSkinOffset);
inline constexpr QRect kQtFileBarRect = QtRect(kFileBarRect);
inline constexpr QRect kQtTotalBarRect = QtRect(kTotalBarRect);
// Still in dialog units, as QtRect does not scale; it needs DialogUnitsToPixels before use as
// pixels, unlike the slot's rectangle below.
inline constexpr QRect kQtMirrorComboTemplateRect = QtRect(kMirrorComboTemplateRect);
inline constexpr QRect kQtMirrorComboSlotRect = QtRect(kMirrorComboSlotRect);
