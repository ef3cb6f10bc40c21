#pragma once

#include "window/new_window_rule.h"

#include <QRect>
#include <QUrl>
#include <QWebEngineView>
#include <string>

class CBrowserExternal;

// The news panel: a web view without border, scroll bars or browser user interface of its own, keeping the
// engine's standard context menus. The window lays it out with NewsPanelRect (window/window_layout.h). User-interface
// thread only.
class CWebBrowser2 : public QWebEngineView
{
    Q_OBJECT

public:
    explicit CWebBrowser2(QWidget* pParent = nullptr);
    ~CWebBrowser2() override;

    // Offers external's properties to the scripts of every document loaded from now on as window.external,
    // readable from the document's first script on. Nothing of external is kept: its answers are taken now.
    void SetExternal(CBrowserExternal& external);

    // Starts loading url in the background; DocumentComplete follows.
    void Navigate(const std::string& strUrl);
    void Navigate(const QUrl& url);

    // The rule the panel's requests for a new window go through; the panel tells it of the player's clicks and
    // key presses in the page.
    CNewWindowRule& NewWindowRule() { return m_newWindowRule; }

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

signals:
    // A top-level document has completed: loaded, or failed and replaced by the engine's error page.
    // Emitted for the first and every later load.
    void DocumentComplete(const QUrl& url);
    // The page asked for a new window (a link with target="_blank", window.open, a click with a modifier) on
    // an http or https address, right after a click or key press of the player's in the page, and the rule let
    // it through (one per gesture). The panel opens no window and stays on its page; the address is for the
    // default browser.
    void NewWindowRequested(const QUrl& url);

private:
    void WatchInput(QObject* pObject);

    CNewWindowRule m_newWindowRule;
};
