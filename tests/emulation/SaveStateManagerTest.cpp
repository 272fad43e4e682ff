/*
 * Checks how a slot number becomes a file path and how the slot list follows the disk. The naming
 * test is table-driven: it sets a folder and a content path, then compares the path given for one
 * slot. The listing test works in a temporary folder and shows that the list is a snapshot: a
 * state file written from outside shows up once refresh() has run, and a signal is sent when the
 * list really differs.
 */
#include "emulation/SaveStateManager.h"
#include "support/TestFiles.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo;

class SaveStateManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void namesSlotFilesAfterTheContent_data();
    void namesSlotFilesAfterTheContent();
    void listsTheSlotsAsTheyAreOnTheDisk();
};

void SaveStateManagerTest::namesSlotFilesAfterTheContent_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("content");
    QTest::addColumn<int>("slot");
    QTest::addColumn<QString>("path");
    // The content's folder and its last suffix are dropped, so pack.tar.gz leaves pack.tar and
    // slot 1 gives pack.tar.state1.
    QTest::newRow("last suffix only") << "/saves"
                                      << "/roms/pack.tar.gz" << 1 << "/saves/pack.tar.state1";
    QTest::newRow("kept as it is")
        << "/saves"
        << "/roms/Super 100% (USA).sfc" << 6 << "/saves/Super 100% (USA).state6";
    // Slot 6 above still gets a path, while 0 and 7 fall outside the range and give an empty one.
    QTest::newRow("slot 0") << "/saves"
                            << "/roms/a.nes" << 0 << "";
    QTest::newRow("slot 7") << "/saves"
                            << "/roms/a.nes" << 7 << "";
    QTest::newRow("no folder") << ""
                               << "/roms/a.nes" << 1 << "";
    QTest::newRow("no content") << "/saves"
                                << "" << 1 << "";
    // Here the whole file name is suffix, which leaves nothing to name a state after.
    QTest::newRow("no base name") << "/saves"
                                  << "/roms/.nes" << 1 << "";
}

void SaveStateManagerTest::namesSlotFilesAfterTheContent()
{
    QFETCH(QString, directory);
    QFETCH(QString, content);
    QFETCH(int, slot);
    QFETCH(QString, path);
    SaveStateManager states;
    states.setDirectory(directory);
    states.setGamePath(content);
    QCOMPARE(states.pathForSlot(slot), path);
}

void SaveStateManagerTest::listsTheSlotsAsTheyAreOnTheDisk()
{
    QTemporaryDir dir;
    SaveStateManager states;
    QCOMPARE(states.states().size(), SaveStateManager::SlotCount);
    QSignalSpy changed(&states, &SaveStateManager::statesChanged);
    states.setDirectory(dir.filePath(u"states"_s));
    states.setGamePath(u"/roms/game.gbc"_s);
    // No state file exists yet, so setting the paths leaves the list as it was.
    QCOMPARE(changed.count(), 0);
    QVERIFY(states.ensureDirectory());

    Test::writeFile(states.pathForSlot(2), "state");
    // The list counts from 0 and slots from 1: slot 2 sits at index 1.
    QVERIFY(!states.states()[1].toMap()[u"used"_s].toBool());
    states.refresh();
    QCOMPARE(changed.count(), 1);
    const QVariantMap second = states.states()[1].toMap();
    QCOMPARE(second[u"slot"_s], 2);
    QVERIFY(second[u"used"_s].toBool());
    QCOMPARE(second[u"modified"_s].toDateTime(), states.modifiedAt(2));
    QVERIFY(!states.states()[0].toMap()[u"modified"_s].toDateTime().isValid());
    // Nothing on the disk has changed since the last refresh, so the count stays at 1.
    states.refresh();
    QCOMPARE(changed.count(), 1);
}

QTEST_GUILESS_MAIN(SaveStateManagerTest)
#include "SaveStateManagerTest.moc"
