#include "browser/qt/web_browser2.h"

#include "browser/browser_external.h"

#include <QChildEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

namespace
{

const char* const kExternalScriptName = "varnholt-external";

// Replaces the engine's own window.external (which has members of its own) by a frozen object that holds
// exactly the given properties and nothing else, not even Object.prototype's members.
QString ExternalScript(const QJsonArray& properties)
{
    const QString strProperties = QString::fromUtf8(QJsonDocument(properties).toJson(QJsonDocument::Compact));
    return QStringLiteral("(function () {\n"
                          "    'use strict';\n"
                          "    var external = Object.create(null);\n"
                          "    %1.forEach(function (p) {\n"
                          "        Object.defineProperty(external, p[0], { value: p[1], enumerable: true });\n"
                          "    });\n"
                          "    Object.freeze(external);\n"
                          "    Object.defineProperty(window, 'external', {\n"
                          "        get: function () { return external; }, enumerable: true, configurable: false\n"
                          "    });\n"
                          "})();\n")
        .arg(strProperties);
}

} // namespace

CWebBrowser2::CWebBrowser2(QWidget* pParent) : QWebEngineView(pParent)
{
    setContextMenuPolicy(Qt::DefaultContextMenu);
    page()->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    // The engine's own pop-up blocker too: without a click a script's window.open is dropped before it asks.
    page()->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    connect(page(), &QWebEnginePage::loadFinished, this, [this](bool) { emit DocumentComplete(url()); });
    // Left unhandled, the request ends in createWindow, which makes no window. Other schemes (about:blank of
    // a script's empty window, file:, javascript:) are nothing to hand to the desktop.
    connect(page(), &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest& request)
            {
                const QUrl url = request.requestedUrl();
                if (request.isUserInitiated() && m_newWindowRule.Allow(url.toString(QUrl::FullyEncoded).toStdString()))
                {
                    emit NewWindowRequested(url);
                }
            });
    // The page's input arrives at widgets the engine makes inside the view, now and after a renderer restart.
    WatchInput(this);
}

void CWebBrowser2::WatchInput(QObject* pObject)
{
    pObject->installEventFilter(this);
    for (QObject* pChild : pObject->children())
    {
        if (pChild->isWidgetType())
        {
            WatchInput(pChild);
        }
    }
}

bool CWebBrowser2::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    switch (pEvent->type())
    {
    case QEvent::ChildAdded:
        if (QObject* pChild = static_cast<QChildEvent*>(pEvent)->child(); pChild != nullptr && pChild->isWidgetType())
        {
            WatchInput(pChild);
        }
        break;
    case QEvent::MouseButtonRelease:
    case QEvent::TouchEnd:
        m_newWindowRule.OnUserGesture();
        break;
    case QEvent::KeyPress:
    {
        const auto* pKey = static_cast<QKeyEvent*>(pEvent);
        if (!pKey->isAutoRepeat() &&
            (pKey->key() == Qt::Key_Return || pKey->key() == Qt::Key_Enter || pKey->key() == Qt::Key_Space))
        {
            m_newWindowRule.OnUserGesture();
        }
        break;
    }
    default:
        break;
    }
    return QWebEngineView::eventFilter(pWatched, pEvent);
}

CWebBrowser2::~CWebBrowser2() = default;

void CWebBrowser2::SetExternal(CBrowserExternal& external)
{
    external.AddRef();
    QJsonArray properties;
    for (const std::string& strName : external.PropertyNames())
    {
        const CBrowserExternal::DISPID dispid = external.GetIDsOfNames(strName);
        if (dispid == CBrowserExternal::kDispidUnknown)
        {
            continue;
        }
        if (const auto value = external.Invoke(dispid, CBrowserExternal::kDispatchPropertyGet))
        {
            properties.append(QJsonArray{QString::fromStdString(strName), QString::fromStdString(*value)});
        }
    }
    external.Release();

    QWebEngineScriptCollection& scripts = page()->scripts();
    for (const QWebEngineScript& old : scripts.find(QString::fromLatin1(kExternalScriptName)))
    {
        scripts.remove(old);
    }
    QWebEngineScript script;
    script.setName(QString::fromLatin1(kExternalScriptName));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    script.setSourceCode(ExternalScript(properties));
    scripts.insert(script);
}

void CWebBrowser2::Navigate(const std::string& strUrl)
{
    Navigate(QUrl(QString::fromStdString(strUrl)));
}

void CWebBrowser2::Navigate(const QUrl& url)
{
    load(url);
}
