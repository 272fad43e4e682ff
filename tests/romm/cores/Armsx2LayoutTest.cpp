/*
 * Exercises the filing of PS2 memory cards, which all games share through one live folder while
 * each game's own cards are kept in a folder named after its rom id. Staging first files what is
 * live under the rom named in the owner marker, then copies in the cards of the game about to run;
 * reclaiming does the filing half after a session. Both return a number of cards, or -1 with an
 * error text. The tests use a fresh temporary system directory each and play the core's part by
 * writing live cards directly.
 */
#include "romm/cores/Armsx2Layout.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

class Armsx2LayoutTest : public QObject
{
    Q_OBJECT

private slots:
    void everyGameKeepsItsOwnCards();
    void refusesWithoutASystemDirectoryOrRom();
    void readsTheOwnerMarker_data();
    void readsTheOwnerMarker();
    void failsRatherThanDropAnUnfiledCard();
    void theGamesFolderWinsOverItsOwnLiveCard();
    void aStagingCutShortNamesNoOtherGame();
    void everyUnownedCardIsKeptAside();
};

namespace {

/// What the core does during a session: writes its card, always of the same size.
void play(const QString &live, char game)
{
    // The size is the same for every game, so only the fill letter shows whose card a file holds.
    writeFile(live + u"/Mcd001.ps2"_s, QByteArray(8192, game));
}

} // namespace

void Armsx2LayoutTest::everyGameKeepsItsOwnCards()
{
    const QTemporaryDir system;
    const QString live = Armsx2Layout::liveCardDirFor(system.path());
    QString error;
    const qint64 gameA = 1;
    const qint64 gameB = 0; // a valid id and folder name
    // Negative ids are real owners too, except -1, which stands for no rom.
    const qint64 sideloaded = -3;

    // Zero is a success here: the game has no filed cards yet, but the marker must still be
    // written.
    QCOMPARE(Armsx2Layout::stageCardsForSession(system.path(), gameA, &error), 0);
    QCOMPARE(Armsx2Layout::liveCardOwner(system.path()), gameA);
    play(live, 'A');
    // The session crashes: nothing is reclaimed.

    QCOMPARE(Armsx2Layout::stageCardsForSession(system.path(), gameB, &error), 0);
    // A's card has to leave the live folder, or B would start on A's saves.
    QVERIFY(!QFile::exists(live + u"/Mcd001.ps2"_s));
    play(live, 'B');
    QCOMPARE(Armsx2Layout::reclaimLiveCards(system.path(), gameB, &error), 1);

    QCOMPARE(Armsx2Layout::stageCardsForSession(system.path(), sideloaded, &error), 0);
    QCOMPARE(Armsx2Layout::liveCardOwner(system.path()), sideloaded);
    play(live, 'S');
    // The rom passed in is deliberately not the owner. The marker says -3, so 'S' must land there
    // and leave A's card alone.
    QCOMPARE(Armsx2Layout::reclaimLiveCards(system.path(), gameA, &error), 1);

    QCOMPARE(Armsx2Layout::stageCardsForSession(system.path(), gameA, &error), 1);
    QCOMPARE(contentOf(live + u"/Mcd001.ps2"_s), QByteArray(8192, 'A'));
    const auto filed = [&](qint64 rom) {
        return contentOf(Armsx2Layout::memcardDirFor(system.path(), rom) + u"/Mcd001.ps2"_s);
    };
    QCOMPARE(filed(gameA), QByteArray(8192, 'A'));
    QCOMPARE(filed(gameB), QByteArray(8192, 'B'));
    QCOMPARE(filed(sideloaded), QByteArray(8192, 'S'));

    // A crash, then the same game again: the launch files its live card before anything else.
    play(live, 'a');
    // Again the marker decides: B is passed, but the card goes to A, whose folder then holds 'a'
    // instead of 'A'.
    QCOMPARE(Armsx2Layout::reclaimLiveCards(system.path(), gameB, &error), 1);
    QCOMPARE(Armsx2Layout::stageCardsForSession(system.path(), gameA, &error), 1);
    QCOMPARE(contentOf(live + u"/Mcd001.ps2"_s), QByteArray(8192, 'a'));
    QCOMPARE(filed(gameA), QByteArray(8192, 'a'));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Copies must leave no temporary file behind; the Hidden filter also finds names that start
    // with a dot.
    QCOMPARE(QDir(live).entryList({u"*.part"_s}, QDir::Files | QDir::Hidden), QStringList());
}

void Armsx2LayoutTest::refusesWithoutASystemDirectoryOrRom()
{
    QString error;
    QCOMPARE(Armsx2Layout::memcardDirFor(QString(), 4), QString());
    QCOMPARE(Armsx2Layout::liveCardOwner(QString()), -1);
    QCOMPARE(Armsx2Layout::stageCardsForSession(QString(), 4, &error), -1);
    QCOMPARE(error, u"No system directory."_s);
    QCOMPARE(Armsx2Layout::reclaimLiveCards(QString(), 4, &error), -1);
    QCOMPARE(error, u"No system directory."_s);

    const QTemporaryDir system;
    QCOMPARE(Armsx2Layout::stageCardsForSession(system.path(), -1, &error), -1);
    // The refusal has to come before any folder or marker is created.
    QVERIFY(QDir(system.path()).isEmpty());
    // Without a rom there is still nothing to fail at while no card is live, so the answer is 0.
    // One live card turns the same call into an error.
    QCOMPARE(Armsx2Layout::reclaimLiveCards(system.path(), -1, &error), 0);
    play(Armsx2Layout::liveCardDirFor(system.path()), 'x');
    QCOMPARE(Armsx2Layout::reclaimLiveCards(system.path(), -1, &error), -1);
    QCOMPARE(error, u"No rom to file the live memory cards under."_s);
    writeFile(Armsx2Layout::liveCardDirFor(system.path()) + u"/Other.PS2"_s, "y");
    // With no marker, the rom passed in receives the cards. The count is 2 because the suffix
    // matches in either case: Mcd001.ps2 and Other.PS2.
    QCOMPARE(Armsx2Layout::reclaimLiveCards(system.path(), 9, &error), 2);
    QCOMPARE(Armsx2Layout::memcardDirFor(system.path(), 9), system.path() + u"/pcsx2/memcards/9"_s);
}

void Armsx2LayoutTest::readsTheOwnerMarker_data()
{
    QTest::addColumn<QByteArray>("marker");
    QTest::addColumn<qint64>("owner");
    QTest::newRow("padded") << QByteArray("  12 \n") << qint64(12);
    QTest::newRow("sideloaded") << QByteArray("-7") << qint64(-7);
    // A stored -1 reads the same as an unreadable marker: no owner.
    QTest::newRow("no rom") << QByteArray("-1") << qint64(-1);
    QTest::newRow("letters") << QByteArray("twelve") << qint64(-1);
}

void Armsx2LayoutTest::readsTheOwnerMarker()
{
    QFETCH(QByteArray, marker);
    QFETCH(qint64, owner);
    const QTemporaryDir system;
    writeFile(Armsx2Layout::ownerMarkerPathFor(system.path()), marker);
    QCOMPARE(Armsx2Layout::liveCardOwner(system.path()), owner);
}

void Armsx2LayoutTest::failsRatherThanDropAnUnfiledCard()
{
    const QTemporaryDir system;
    const QString live = Armsx2Layout::liveCardDirFor(system.path());
    QString error;
    QCOMPARE(Armsx2Layout::stageCardsForSession(system.path(), 7, &error), 0);
    play(live, 'C');
    // The owner's folder cannot take the card: a file stands where its folder belongs.
    writeFile(Armsx2Layout::memcardDirFor(system.path(), 7), "in the way");

    // Staging for 42 must first file 7's card. As that copy fails, it stops there, keeping both
    // the card and the marker so a later launch can try again.
    QCOMPARE(Armsx2Layout::stageCardsForSession(system.path(), 42, &error), -1);
    QVERIFY(error.startsWith(u"Could not copy "_s));
    QCOMPARE(contentOf(live + u"/Mcd001.ps2"_s), QByteArray(8192, 'C'));
    QCOMPARE(Armsx2Layout::liveCardOwner(system.path()), 7);
}

void Armsx2LayoutTest::theGamesFolderWinsOverItsOwnLiveCard()
{
    const QTemporaryDir system;
    const QString live = Armsx2Layout::liveCardDirFor(system.path());
    const QString filed = Armsx2Layout::memcardDirFor(system.path(), 5) + u"/Mcd001.ps2"_s;
    QString error;
    QCOMPARE(Armsx2Layout::stageCardsForSession(system.path(), 5, &error), 0);
    play(live, 'A');
    QCOMPARE(Armsx2Layout::reclaimLiveCards(system.path(), 5, &error), 1);

    // The next launch takes the newer card another device uploaded, or the player chose it.
    writeFile(filed, QByteArray(8192, 'C'));
    // The 1 counts the card copied in from the folder. Filing the live 'A' once more would
    // overwrite 'C', and both comparisons below would fail.
    QCOMPARE(Armsx2Layout::stageCardsForSession(system.path(), 5, &error), 1);
    QCOMPARE(contentOf(live + u"/Mcd001.ps2"_s), QByteArray(8192, 'C'));
    QCOMPARE(contentOf(filed), QByteArray(8192, 'C'));
}

void Armsx2LayoutTest::aStagingCutShortNamesNoOtherGame()
{
    const QTemporaryDir system;
    const QString live = Armsx2Layout::liveCardDirFor(system.path());
    const auto filed = [&](qint64 rom, const QString &card) {
        return Armsx2Layout::memcardDirFor(system.path(), rom) + u'/' + card;
    };
    QString error;
    QCOMPARE(Armsx2Layout::stageCardsForSession(system.path(), 7, &error), 0);
    writeFile(live + u"/Mcd001.ps2"_s, "seven's first");
    writeFile(live + u"/Mcd002.ps2"_s, "seven's second");
    QCOMPARE(Armsx2Layout::reclaimLiveCards(system.path(), 7, &error), 2);
    // Rom 8's second card does not fit on the disk; whichever comes first, one copy fails.
    writeFile(filed(8, u"Mcd001.ps2"_s), "eight's first");
    writeFile(filed(8, u"Mcd002.ps2"_s), QByteArray(8192, '8'));
    {
        // The limit of 4096 bytes lets the 13-byte card through and stops the one of 8192. It ends
        // with this block, so the later staging can write freely.
        const FullDisk full(4096);
        QCOMPARE(Armsx2Layout::stageCardsForSession(system.path(), 8, &error), -1);
    }
    QVERIFY(error.startsWith(u"Could not copy "_s));
    // The live folder may already hold one of 8's cards. If the marker still said 7, the next
    // launch would file that card over 7's own.
    QVERIFY(Armsx2Layout::liveCardOwner(system.path()) != 7);

    // Rom 9 has no cards, hence 0, but this launch has to deal with the leftovers of the failed
    // one without changing what 7 and 8 have filed.
    QCOMPARE(Armsx2Layout::stageCardsForSession(system.path(), 9, &error), 0);
    QCOMPARE(contentOf(filed(7, u"Mcd001.ps2"_s)), "seven's first");
    QCOMPARE(contentOf(filed(7, u"Mcd002.ps2"_s)), "seven's second");
    QCOMPARE(contentOf(filed(8, u"Mcd001.ps2"_s)), "eight's first");
    QCOMPARE(contentOf(filed(8, u"Mcd002.ps2"_s)), QByteArray(8192, '8'));
}

void Armsx2LayoutTest::everyUnownedCardIsKeptAside()
{
    const QTemporaryDir system;
    const QString live = Armsx2Layout::liveCardDirFor(system.path());
    writeFile(Armsx2Layout::memcardDirFor(system.path(), 3) + u"/Mcd001.ps2"_s, "three's");
    QString error;
    // Twice the marker is lost while a card nobody else holds is live.
    for (const char *unowned : {"first unowned", "second unowned"}) {
        QFile::remove(Armsx2Layout::ownerMarkerPathFor(system.path()));
        writeFile(live + u"/Mcd001.ps2"_s, unowned);
        // The 1 is rom 3's own card. The unowned one must neither be filed under 3 nor be lost
        // when the live file is replaced.
        QCOMPARE(Armsx2Layout::stageCardsForSession(system.path(), 3, &error), 1);
        QCOMPARE(contentOf(live + u"/Mcd001.ps2"_s), "three's");
    }
    // Both cards were called Mcd001.ps2, so the second must not overwrite the first. Comparing
    // contents as a set leaves the names and order in the folder open.
    QSet<QByteArray> kept;
    for (const QString &name : QDir(live + u"/unclaimed"_s).entryList(QDir::Files))
        kept.insert(contentOf(live + u"/unclaimed/"_s + name));
    QCOMPARE(kept, (QSet<QByteArray>{"first unowned", "second unowned"}));
}

QTEST_GUILESS_MAIN(Armsx2LayoutTest)
#include "Armsx2LayoutTest.moc"
