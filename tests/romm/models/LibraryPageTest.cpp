#include "romm/client/RommClient.h"
#include "romm/content/LocalLibrary.h"
#include "romm/models/PlatformListModel.h"
#include "romm/models/RomListModel.h"
#include "support/TestFiles.h"
#include "support/romm/RommStandIn.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

// The library page as a host writes it in QML: the chosen platform's id goes from the platform
// list through JavaScript into the game list, so 64-bit ids must survive the trip.
class LibraryPageTest : public QObject
{
    Q_OBJECT

private slots:
    void wiresTheListsTogetherInQml();
};

void LibraryPageTest::wiresTheListsTogetherInQml()
{
    const QTemporaryDir folder;
    for (const QString &name : {u"gb/One.gb"_s, u"gb/Two.gb"_s, u"gba/Three.gba"_s})
        writeFile(folder.filePath(u"games/"_s + name), "rom");
    writeFile(folder.filePath(u"sideload/gb/Pocket Quest.gb"_s), "local");
    RommStandIn server;
    QVERIFY(server.setGamesFolder(folder.filePath(u"games"_s)));
    QVERIFY(server.listen());
    const qint64 favourites = server.addCollection(u"Favourites"_s, {1, 2});
    RommSession session;
    session.setBaseUrl(server.url());
    session.setApiToken(server.token());
    RommClient client;
    client.setSession(&session);

    QQmlEngine engine;
    // Context properties have to be in place before the component is created, because the bindings
    // read both names during creation.
    engine.rootContext()->setContextProperty(u"theClient"_s, &client);
    engine.rootContext()->setContextProperty(u"sideload"_s, folder.filePath(u"sideload"_s));
    QQmlComponent component(&engine);
    // The game list's platform binding reads platforms.count first. That property announces new
    // rows, whereas a call to platformIdAt() announces nothing, so the count is what makes the
    // binding run again. While the list is too short for the chosen row, the game list stays on
    // all platforms.
    component.setData(R"(
        import QtQml
        import Zarvo
        QtObject {
            property int chosen: 0
            property LocalLibrary device: LocalLibrary { sideloadDirectory: sideload }
            property PlatformListModel platforms: PlatformListModel {
                client: theClient
                localLibrary: device
            }
            property RomListModel games: RomListModel {
                client: theClient
                localLibrary: device
                platformId: platforms.count > chosen ? platforms.platformIdAt(chosen)
                                                     : platforms.allPlatformsId
            }
            property RomShelfModel shelf: RomShelfModel {
                client: theClient
                orderBy: "id"
                limit: 2
            }
            property CollectionListModel collections: CollectionListModel { client: theClient }
        })"_ba,
                      QUrl(u"LibraryPage.qml"_s));
    std::unique_ptr<QObject> page(component.create());
    // An error in the QML gives a null object, so the component's message is shown instead of
    // failing on the property reads below.
    QVERIFY2(page, qPrintable(component.errorString()));
    auto *platforms = page->property("platforms").value<PlatformListModel *>();
    auto *games = page->property("games").value<RomListModel *>();
    // The shelf and the collections are needed only through the general item model interface.
    auto *shelf = page->property("shelf").value<QAbstractItemModel *>();
    auto *collections = page->property("collections").value<QAbstractItemModel *>();
    QVERIFY(platforms && games && shelf && collections);

    // The four rows are all platforms, this device and the server's two platforms.
    QTRY_COMPARE(platforms->rowCount(), 4);
    QCOMPARE(games->platformId(), PlatformListModel::AllPlatformsId);
    QTRY_COMPARE(games->total(), 3);
    QTRY_COMPARE(shelf->rowCount(), 2);
    QTRY_COMPARE(collections->rowCount(), 1);
    // Role 257 is Qt::UserRole + 1, and it yields the collection's id.
    QCOMPARE(collections->data(collections->index(0, 0), 257).toLongLong(), favourites);

    page->setProperty("chosen", 2);
    // Bindings run as soon as the property is written, so the id can be compared without waiting;
    // only the new total, 2 instead of 3, needs the server.
    QCOMPARE(games->platformId(), platforms->platformIdAt(2));
    QTRY_COMPARE(games->total(), 2);
    QVERIFY(!games->isShowingLocal());

    page->setProperty("chosen", 1);
    QCOMPARE(games->platformId(), LocalLibrary::localPlatformId());
    // The device's games need no request, so the switch is complete at once.
    QVERIFY(games->isShowingLocal());
    QCOMPARE(games->get(0).value(u"name"_s).toString(), u"Pocket Quest"_s);
}

QTEST_GUILESS_MAIN(LibraryPageTest)
#include "LibraryPageTest.moc"
