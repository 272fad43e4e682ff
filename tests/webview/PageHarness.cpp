/*
 * Drives a real library page for the tests and turns its asynchronous answers into plain return
 * values. The constructor builds a QML window and hands it to the controller; open() then starts
 * the browser, and scripts get answers only after that. A script goes out through eval(), and the
 * page's answer comes back through take(), which fills the shared m_result and m_answered. The
 * waits poll while the event loop runs, so other handlers may run before these calls return.
 */
#include "PageHarness.h"

#include "support/MessageLog.h"
#include "support/TestPaths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QQmlComponent>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace Zarvo::Test {

namespace {

// Lets the event loop run until `condition` holds, as QTRY_VERIFY does, but answers instead of
// failing the test, so callers can report what they were waiting for. An emulated CPU gets longer.
bool waitUntil(const std::function<bool()> &condition, int milliseconds)
{
    // The condition is tested before the deadline, so one that already holds succeeds at once, and
    // one that turns true during the last pause still counts.
    QDeadlineTimer deadline(patience(milliseconds));
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

QString scriptString(const QString &text)
{
    // A JSON document holds an array or an object, not a bare string, so the text travels in an
    // array and then loses the brackets: ["a\"b"] becomes "a\"b", with its quotes, ready to paste
    // into a script.
    const QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

} // namespace

PageHarness::PageHarness(LibrarySite *external)
    : m_ownSite(external ? nullptr : std::make_unique<LibrarySite>())
    , site(external ? *external : *m_ownSite)
{
    MessageLog::install();
    // Scripts hold the harness to answer through it; the engine must never collect it.
    QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
    QQmlComponent component(&m_engine);
    component.setData(
        "import QtQuick\nimport QtQuick.Window\n"
        "Window { width: 1024; height: 720; x: 0; y: 0; visible: true; color: 'black'\n"
        "  Item { objectName: 'box'; anchors.fill: parent } }",
        QUrl(u"qrc:/harness.qml"_s));
    // create() gives an object without a parent, so the window belongs to the harness; the
    // destructor deletes it while the engine and the controller still exist.
    m_window = qobject_cast<QQuickWindow *>(component.create());
    if (!m_window)
        qFatal("PageHarness: %s", qPrintable(component.errorString()));
    m_box = m_window->findChild<QQuickItem *>(u"box"_s);
    controller.setHostWindow(m_window);
    controller.setContainerItem(m_box);
}

PageHarness::~PageHarness()
{
    delete m_window;
}

bool PageHarness::open(const QUrl &address)
{
    // The spy must exist before start(). wait() sees only a signal that arrives after it is
    // called, so the spy's own list covers one raised inside start().
    QSignalSpy ready(&controller, &WebViewController::bridgeReady);
    controller.setUrl(address);
    controller.start();
    return ready.wait(patience(30000)) || !ready.isEmpty();
}

bool PageHarness::load(const QUrl &address)
{
    controller.navigate(address);
    // The address is checked first, because the page being left may also report 'complete'.
    return waitUntil([&] { return controller.url() == address; }, 20000)
        && waitFor(u"document.readyState === 'complete'"_s);
}

QQuickItem *PageHarness::view() const
{
    return m_box && !m_box->childItems().isEmpty() ? m_box->childItems().constFirst() : nullptr;
}

bool PageHarness::waitForLog(const QString &fragment, int milliseconds)
{
    return waitUntil(
        [&] {
            const QStringList lines = MessageLog::lines();
            return std::any_of(lines.cbegin(), lines.cend(),
                               [&](const QString &line) { return line.contains(fragment); });
        },
        milliseconds);
}

void PageHarness::take(int call, const QVariant &value)
{
    // A late answer belongs to a call that gave up waiting.
    if (call != m_call)
        return;
    m_result = value;
    m_answered = true;
}

QVariant PageHarness::eval(const QString &script)
{
    QQuickItem *page = view();
    if (!page)
        return {};
    m_answered = false;
    m_result = QVariant();
    // The number ties an answer to its question: if call 3 times out and call 4 is waiting, a late
    // take(3, ...) is dropped.
    ++m_call;
    // Evaluates to the outer function; calling it below fixes the harness and this call's number
    // inside the callback the page answers through.
    const QJSValue bind = m_engine.evaluate(
        u"(function (harness, call) { return function (value) { harness.take(call, value); }; })"_s);
    const QJSValue callback = bind.call({m_engine.newQObject(this), m_call});
    QMetaObject::invokeMethod(page, "runJavaScript", Q_ARG(QString, script),
                              Q_ARG(QJSValue, callback));
    return waitUntil([this] { return m_answered; }, 10000) ? m_result : QVariant();
}

bool PageHarness::waitFor(const QString &condition, int milliseconds)
{
    // The parentheses keep an expression such as a || b whole under the negation, and !! makes a
    // plain boolean of its value.
    const QString script = u"!!(%1)"_s.arg(condition);
    return waitUntil([&] { return eval(script).toBool(); }, milliseconds);
}

QPoint PageHarness::screenPointOf(const QString &selector)
{
    const QVariantList box =
        eval(u"(function () { var e = document.querySelector(%1); if (!e) return null;"
             " e.scrollIntoView({block: 'center'}); var r = e.getBoundingClientRect();"
             " return [r.left + r.width / 2, r.top + r.height / 2]; })()"_s.arg(
                 scriptString(selector)))
            .toList();
    // A missing element answers null, which gives an empty list and so a null point. An element at
    // left 100, 60 wide, gives x = 130 in the view, which is then mapped to the window and on to
    // the screen.
    if (box.size() != 2 || !view())
        return {};
    const QPointF inWindow = view()->mapToScene(QPointF(box[0].toDouble(), box[1].toDouble()));
    return m_window->mapToGlobal(inWindow.toPoint());
}

void PageHarness::click(const QPoint &screenPoint)
{
    // This blocks without running the event loop, so the caller has to wait for the click's effect
    // in the page.
    QProcess::execute(u"xdotool"_s, {u"mousemove"_s, QString::number(screenPoint.x()),
                                     QString::number(screenPoint.y()), u"click"_s, u"1"_s});
}

void PageHarness::clickElement(const QString &selector)
{
    const QPoint point = screenPointOf(selector);
    if (point.isNull())
        qWarning("PageHarness: %s is not on the page", qPrintable(selector));
    else
        click(point);
}

void PageHarness::pressKey(const QString &key)
{
    QProcess::execute(u"xdotool"_s, {u"key"_s, key});
}

QImage PageHarness::grab(const QString &name)
{
    // What the page drew last reaches the window only with the frames after it.
    eval(u"window.__framed = false; requestAnimationFrame(function () {"
         " requestAnimationFrame(function () { window.__framed = true; }); })"_s);
    waitFor(u"window.__framed"_s);
    for (int frame = 0; frame < 3; ++frame) {
        // A new spy for each turn waits for that turn's swap. A window that swaps nothing costs at
        // most a second per turn and is grabbed all the same.
        QSignalSpy swapped(m_window.data(), &QQuickWindow::frameSwapped);
        m_window->update();
        swapped.wait(1000);
    }
    const QImage image = m_window->grabWindow();
    const QString folder = QDir::temp().filePath(u"screens"_s);
    QDir().mkpath(folder);
    const QString keep = qEnvironmentVariable("ZARVO_SCREENSHOT_DIR");
    image.save(QDir(keep.isEmpty() ? folder : keep).filePath(name + u".png"_s));
    return image;
}

} // namespace Zarvo::Test
