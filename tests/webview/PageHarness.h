#pragma once

#include "support/romm/LibrarySite.h"
#include "webview/WebViewController.h"

#include <QImage>
#include <QJSValue>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

#include <memory>

namespace Zarvo::Test {

// A window with the library page in the real browser engine, and ways to look into the page:
// run a script and take its result, find where an element is drawn, click it with the X server's
// own pointer, and grab what the window shows.
class PageHarness : public QObject
{
    Q_OBJECT

public:
    /// Shows pages of `external` when given, else of a site of its own.
    explicit PageHarness(LibrarySite *external = nullptr);
    ~PageHarness() override;

private:
    std::unique_ptr<LibrarySite> m_ownSite;

public:
    LibrarySite &site;
    WebViewController controller;

    /// Starts the controller on `address` and waits for the page bridge.
    bool open(const QUrl &address);
    /// Loads `address` in the running view and waits until the page reports it.
    bool load(const QUrl &address);
    [[nodiscard]] QQuickItem *view() const;
    [[nodiscard]] QQuickWindow *window() const { return m_window; }
    /// The script's completion value; an invalid variant when it does not answer.
    QVariant eval(const QString &script);
    /// Waits until `condition`, a script expression, is true in the page.
    bool waitFor(const QString &condition, int milliseconds = 10000);
    /// Where the element's centre is on the screen, from the page's layout.
    QPoint screenPointOf(const QString &selector);
    /// A real pointer click through the X server.
    void click(const QPoint &screenPoint);
    void clickElement(const QString &selector);
    void pressKey(const QString &key);
    QImage grab(const QString &name);
    /// Waits until a log line containing `fragment` was written since the harness started.
    bool waitForLog(const QString &fragment, int milliseconds = 10000);

    Q_INVOKABLE void take(int call, const QVariant &value);

private:
    QQmlEngine m_engine;
    QPointer<QQuickWindow> m_window;
    QPointer<QQuickItem> m_box;
    QVariant m_result;
    bool m_answered = false;
    int m_call = 0;
};

} // namespace Zarvo::Test
