// A host's own code reads a game's whole record from the list models it created in QML. This
// program links the library as a host does, so it sees only what the library exports.

#include "romm/models/RomListModel.h"
#include "romm/models/RomShelfModel.h"

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

// Creates the models in QML and then calls romAt() from C++, once on a real row and twice past the
// end.
class RomAccessFromHostTest : public QObject
{
    Q_OBJECT

private slots:
    void readsTheRecordOfARow();
};

void RomAccessFromHostTest::readsTheRecordOfARow()
{
    QTemporaryDir folder;
    QVERIFY(QDir().mkpath(folder.filePath(u"gb"_s)));
    QFile game(folder.filePath(u"gb/Pocket Quest.gb"_s));
    // Checks that all 5 bytes were written, so a full disk fails here and not later as a missing
    // game.
    QVERIFY(game.open(QIODevice::WriteOnly) && game.write("local") == 5);
    game.close();

    QQmlEngine engine;
    // Tells the engine where to find the module; without this path "import Zarvo" fails to
    // resolve.
    engine.addImportPath(QStringLiteral(ZARVO_QML_DIR));
    QQmlComponent component(&engine);
    component.setData(uR"(
import QtQml
import Zarvo
QtObject {
    property LocalLibrary library: LocalLibrary { sideloadDirectory: "%1" }
    property RomListModel games: RomListModel { localLibrary: library }
    property RomShelfModel shelf: RomShelfModel {}
}
)"_s.arg(folder.path())
                          .toUtf8(),
                      {});
    const std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));

    // The cast succeeds only if the program and the QML module share one and the same class
    // description.
    auto *games = qobject_cast<Zarvo::RomListModel *>(root->property("games").value<QObject *>());
    auto *shelf = qobject_cast<Zarvo::RomShelfModel *>(root->property("shelf").value<QObject *>());
    QVERIFY(games && shelf);
    QTRY_COMPARE(games->rowCount(), 1);
    const Zarvo::RommRom rom = games->romAt(0);
    // Games on the device have negative ids. A default record has -1, which is negative too, so
    // the file name below is what proves that a real row was read.
    QVERIFY(rom.id < 0);
    QCOMPARE(rom.fsName, u"Pocket Quest.gb"_s);
    QCOMPARE(games->romAt(1).id, -1);
    // The shelf has no client and therefore no rows, so row 0 is already out of range.
    QCOMPARE(shelf->romAt(0).id, -1);
    QCOMPARE(shelf->romAt(0).platformId, -1);
}

QTEST_GUILESS_MAIN(RomAccessFromHostTest)
#include "RomAccessFromHostTest.moc"
