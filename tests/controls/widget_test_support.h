#pragma once

// Small helpers for the control tests: showing a window on the offscreen platform, waiting for the event
// loop, and sending mouse input the way the window system delivers it.
#include "support/event_wait.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>
#include <functional>

namespace controls_test
{
// Handles what is queued now (posted events, pending updates).
inline void Drain()
{
    for (int i = 0; i < 3; ++i)
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

inline bool ShowAndWait(QWidget* pWindow)
{
    pWindow->show();
    const bool bExposed =
        WaitFor([pWindow] { return pWindow->windowHandle() != nullptr && pWindow->windowHandle()->isExposed(); });
    Drain();
    return bExposed;
}

inline void SendMouse(QWidget* pWidget, QEvent::Type type, QPoint ptLocal, Qt::MouseButton button,
                      Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(ptLocal), QPointF(pWidget->mapToGlobal(ptLocal)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(pWidget, &event);
}

inline void MoveMouse(QWidget* pWidget, QPoint ptLocal, Qt::MouseButtons buttons = Qt::NoButton)
{
    SendMouse(pWidget, QEvent::MouseMove, ptLocal, Qt::NoButton, buttons);
}

// The widget as it paints itself onto a pre-filled image, without the window background underneath.
inline QImage RenderOnto(QWidget* pWidget, QColor crUnder)
{
    QImage image(pWidget->size(), QImage::Format_RGB32);
    image.fill(crUnder);
    pWidget->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}
} // namespace controls_test
