#include "PageHarness.h"

#include "romm/client/RommSession.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QSignalSpy>
#include <QTest>
#include <QtWebEngineQuick/QtWebEngineQuick>

#include <memory>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

/// A second window with an item for the view, as a host that rebuilds its page would give.
struct HostPage
{
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem *box = nullptr;

    HostPage()
    {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport QtQuick.Window\n"
                          "Window { width: 640; height: 480; visible: true\n"
                          "  Item { objectName: 'box'; anchors.fill: parent } }",
                          QUrl(u"qrc:/host.qml"_s));
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        if (window)
            box = window->findChild<QQuickItem *>(u"box"_s);
    }
};

} // namespace

// The web view's partners are the host's: its window, the item the view sits in, and the session
// the page's sign-in goes to. A host may destroy any of them, before the start or while the page
// runs: the controller reads each as absent, the page goes on where it can, and a partner given
// anew takes over.
class PartnerGoneTest : public QObject
{
    Q_OBJECT

private slots:
    void aPartnerGoneLeavesTheControllerWorking_data();
    void aPartnerGoneLeavesTheControllerWorking();
};

void PartnerGoneTest::aPartnerGoneLeavesTheControllerWorking_data()
{
    QTest::addColumn<QString>("partner");
    QTest::addColumn<bool>("beforeStart");

    for (const char *partner : {"window", "container", "session"}) {
        QTest::addRow("%s before the start", partner) << QString::fromLatin1(partner) << true;
        QTest::addRow("%s while the page runs", partner) << QString::fromLatin1(partner) << false;
    }
}

void PartnerGoneTest::aPartnerGoneLeavesTheControllerWorking()
{
    QFETCH(QString, partner);
    QFETCH(bool, beforeStart);

    PageHarness page;
    auto *session = new RommSession;
    session->setBaseUrl(page.site.url());
    page.controller.setSession(session);
    QQuickItem *container = page.controller.containerItem();
    QVERIFY(container);
    QSignalSpy bridge(&page.controller, &WebViewController::bridgeReady);
    QSignalSpy cookies(&page.controller, &WebViewController::sessionCookiesUpdated);

    const auto destroyPartner = [&] {
        // The window takes the item the view sits in with it.
        if (partner == u"window")
            delete page.window();
        else if (partner == u"container")
            delete container;
        else
            delete session;
    };
    if (beforeStart) {
        destroyPartner();
        page.controller.setUrl(page.site.url());
        page.controller.start();
    } else {
        QVERIFY(page.open(page.site.url()));
        QVERIFY(page.waitFor(u"document.getElementById('play-link')"_s));
        destroyPartner();
    }
    QCOMPARE(page.controller.hostWindow() == nullptr, partner == u"window");
    QCOMPARE(page.controller.containerItem() == nullptr, partner != u"session");
    QCOMPARE(page.controller.session() == nullptr, partner == u"session");

    // Everything a host or the page may ask of the controller afterwards; the engine's answers
    // arrive later, into a controller whose partner has gone.
    page.controller.setBounds(QRect(10, 20, 300, 200));
    page.controller.setWebVisible(false);
    page.controller.setWebVisible(true);
    page.controller.suspend();
    page.controller.resume();
    page.controller.postToPage(u"{\"type\":\"zarvo-session\",\"running\":false}"_s);
    page.controller.executeScript(u"document.cookie = 'romm_theme=dark; path=/'"_s);
    page.controller.refreshSessionCookies();
    page.controller.requestLoadedResources();
    page.controller.focusWebContent();
    page.controller.reload();
    const int seen = int(bridge.size());
    page.controller.navigate(page.site.url(u"/frame"_s));

    // Without a window nothing started, and without an item the view waits for one; a host that
    // gives them anew gets the page. A page that runs goes on, off screen if it must.
    HostPage again;
    QVERIFY(again.box);
    if (beforeStart && partner == u"window") {
        QVERIFY(!page.controller.isReady());
        page.controller.setHostWindow(again.window.get());
        page.controller.setContainerItem(again.box);
        page.controller.start();
    } else if (beforeStart && partner == u"container") {
        QVERIFY(bridge.isEmpty());
        page.controller.setContainerItem(again.box);
    }
    QTRY_VERIFY_WITH_TIMEOUT(int(bridge.size()) > seen, 20000);
    page.controller.navigate(page.site.url());
    QTRY_VERIFY_WITH_TIMEOUT(page.controller.url() == page.site.url(), 20000);

    // The view moves into an item given after its own went.
    if (partner != u"session" && !beforeStart) {
        page.controller.setContainerItem(again.box);
        QTRY_COMPARE(again.box->childItems().size(), 1);
    }
    if (partner == u"session")
        QVERIFY(cookies.isEmpty());
    else
        delete session;
}

int main(int argc, char **argv)
{
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    PartnerGoneTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "PartnerGoneTest.moc"
