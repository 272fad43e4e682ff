#include "romm/client/RommClient.h"
#include "romm/content/RomCache.h"
#include "romm/cores/CoreResolver.h"
#include "romm/saves/SaveSync.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo;

// The host links these elements to each other in QML; the links must hold there.
class SaveElementsTest : public QObject
{
    Q_OBJECT

private slots:
    void linksTheElementsInQml();
};

void SaveElementsTest::linksTheElementsInQml()
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQml
        import Zarvo
        QtObject {
            id: root
            property RommClient client: RommClient { session: RommSession {} }
            property CoreResolver resolver: CoreResolver {}
            property SaveSync sync: SaveSync { client: root.client; coreResolver: root.resolver }
            // Qt 6.4 takes a 64-bit property from an expression only, not from a bare literal.
            property RomCache cache: RomCache { client: root.client; maxBytes: 512 * 2 }
            property LocalLibrary library: LocalLibrary {}
            property FileBrowserModel files: FileBrowserModel { directoriesOnly: true }
            property int keepLocal: SaveSync.KeepLocal
        })"_ba,
                      QUrl(u"inline.qml"_s));
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));

    auto *client = root->property("client").value<RommClient *>();
    auto *sync = root->property("sync").value<SaveSync *>();
    auto *cache = root->property("cache").value<RomCache *>();
    QVERIFY(client && sync && cache);
    QCOMPARE(sync->client(), client);
    QCOMPARE(sync->coreResolver(), root->property("resolver").value<CoreResolver *>());
    QCOMPARE(cache->client(), client);
    QCOMPARE(cache->maxBytes(), 1024);
    QCOMPARE(root->property("keepLocal").toInt(), int(SaveSync::KeepLocal));
}

QTEST_GUILESS_MAIN(SaveElementsTest)
#include "SaveElementsTest.moc"
