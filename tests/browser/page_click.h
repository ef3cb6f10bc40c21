#pragma once

// A player's click on an element of the page in the news panel: a mouse press and release at the element's
// middle, sent to the widget that takes the page's input, as the window system delivers them.
#include "browser/qt/web_browser2.h"
#include "support/event_wait.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QVariant>
#include <QWebEnginePage>
#include <functional>

namespace page_test
{

// The middle of the element with the id, in the panel's coordinates; (-1, -1) when there is none.
inline QPoint ElementMiddle(CWebBrowser2& browser, const QString& strId)
{
    QVariant result;
    bool bDone = false;
    browser.page()->runJavaScript(
        QStringLiteral("(function (e) { if (!e) return [-1, -1]; var r = e.getBoundingClientRect();"
                       " return [r.left + r.width / 2, r.top + r.height / 2]; })(document.getElementById('%1'))")
            .arg(strId),
        [&](const QVariant& value)
        {
            result = value;
            bDone = true;
        });
    WaitFor([&] { return bDone; }, 30000);
    const QVariantList box = result.toList();
    return box.size() == 2 ? QPoint(box[0].toInt(), box[1].toInt()) : QPoint(-1, -1);
}

inline void SendClick(QWidget* pTarget, const QPoint& pos)
{
    const QPoint global = pTarget->mapToGlobal(pos);
    QMouseEvent press(QEvent::MouseButtonPress, pos, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pTarget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pTarget, &release);
}

// Clicks the element until answered() holds (the engine may drop input that arrives before its first frame is
// composited), at most nAttempts times. The number of clicks sent, or 0 when the element or the input widget is
// missing.
inline int ClickElement(CWebBrowser2& browser, const QString& strId, const std::function<bool()>& answered,
                        int nAttempts = 5)
{
    QWidget* pInput = browser.focusProxy();
    const QPoint middle = ElementMiddle(browser, strId);
    if (pInput == nullptr || middle.x() < 0)
    {
        return 0;
    }
    int nClicks = 0;
    while (nClicks < nAttempts && !answered())
    {
        SendClick(pInput, middle);
        ++nClicks;
        WaitFor(answered, 2000);
    }
    return nClicks;
}

} // namespace page_test
