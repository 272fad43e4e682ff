#include "romm/cores/UpdateService.h"
#include "support/BuildInfo.h"
#include "support/MessageLog.h"
#include "support/TestFiles.h"
#include "support/romm/RommStandIn.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace Zarvo;
using namespace Zarvo::Test;

namespace {

// Part of the address the server answers on, and the text that neverShowsTheToken searches for in
// messages and snapshots.
const QString kToken = u"0b7f9e2a-1111-4222-8333-abcdefabcdef"_s;

// Gives midnight UTC of this build's date, moved by plusSeconds, in ISO form: 1 ends in 00:00:01Z.
// The C locale reads the English month name whatever the user's language, and simplified() folds
// the double space that a padded one-digit day leaves, which the format would not accept.
QString thisBuildsMidnight(int plusSeconds)
{
    const QDate date =
        QLocale::c().toDate(QString::fromLatin1(BuildInfo::date()).simplified(), u"MMM d yyyy"_s);
    return QDateTime(date, QTime(0, 0), QTimeZone::utc())
        .addSecs(plusSeconds)
        .toString(Qt::ISODate);
}

} // namespace

/// Stands in for the desktop's package installer.
class Opener : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Has to remain a slot with this name and a single QUrl, since QDesktopServices calls it by
    // the string passed to setUrlHandler.
    void open(const QUrl &url) { opened.append(url); }
};

class UpdateServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void judgesTheManifest_data();
    void judgesTheManifest();
    void holdsTheSizeToWhatAFileCanHave_data();
    void holdsTheSizeToWhatAFileCanHave();
    void handsAVerifiedUpdateToTheInstaller();
    void keepsTheUpdateWhenNoInstallerOpensIt();
    void keepsAVerifiedUpdateThatCannotTakeItsName();
    void keepsTheTokensFileToItsOwner();
    void discardsAnUpdateWithTheWrongDigest();
    void failsAStalledDownload();
    void failsADownloadTheDiskCannotHold();
    void staysIdleWithoutAServer();
    void neverShowsTheToken();
    void aHostMayDeleteTheServiceFromAnyState_data();
    void aHostMayDeleteTheServiceFromAnyState();

private:
    QJsonObject manifest(const QByteArray &file, const QString &build = u"feedbeef"_s) const;
    UpdateService::State check(UpdateService &service);

    QTemporaryDir m_home;
    std::unique_ptr<RommStandIn> m_server;
    // Body of the next manifest answer. It keeps its value between tests, so a test that checks
    // for an update sets it first.
    QByteArray m_manifest;
    // 300'000 + 6 = 300'006 bytes. holdsTheSizeToWhatAFileCanHave looks for that very number in
    // the manifest text.
    QByteArray m_file = QByteArray(300'000, 'u') + "update";
    QString m_folder;
};

void UpdateServiceTest::initTestCase()
{
    // Each test empties the download folder: it must be one of this run, never the user's own.
    QVERIFY(m_home.isValid());
    // Set before QSettings and QStandardPaths are first used here, so that the paths they work out
    // lie below the temporary home.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(u"ZarvoTest"_s);
    m_server = std::make_unique<RommStandIn>();
    QVERIFY(m_server->listen());
    const QString base = u"/webhook/%1/version/"_s.arg(kToken);
    m_server->addRoute(
        [this, base](const RommStandIn::Request &request) -> std::optional<RommStandIn::Response> {
            if (request.path == base + u"manifest.json"_s)
                return RommStandIn::Response{.status = 200, .headers = {}, .body = m_manifest};
            if (request.path == base + u"builds/Zarvo-2.rpm"_s)
                return RommStandIn::Response{.status = 200, .headers = {}, .body = m_file};
            return std::nullopt;
        });
    m_folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // If this fails, QTest runs none of the test functions, and init() never reaches its recursive
    // delete.
    QVERIFY2(m_folder.startsWith(m_home.path() + u'/'), qPrintable(m_folder));
}

void UpdateServiceTest::init()
{
    QSettings settings;
    settings.clear();
    // The service needs both values: staysIdleWithoutAServer removes just the token and then
    // expects no request at all.
    settings.setValue(u"Downloads/MakerUrl"_s, m_server->url().toString());
    settings.setValue(u"Downloads/MakerToken"_s, kToken);
    QDir(m_folder).removeRecursively();
}

// Describes file by its digest and size. The digest is in upper case, so the downloads that
// succeed also show that letter case does not count. There is no built date, and with a foreign
// build id that is still an available update.
QJsonObject UpdateServiceTest::manifest(const QByteArray &file, const QString &build) const
{
    return {{u"build"_s, build},
            {u"file"_s, u"builds/Zarvo-2.rpm"_s},
            {u"sha256"_s,
             QString::fromLatin1(
                 QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex().toUpper())},
            {u"size"_s, double(file.size())}};
}

// Returns the state after the check has settled. A service that starts no request is not Checking
// after the call, so its state comes back at once. The lambda takes the bare return that
// QTRY_VERIFY runs on failure.
UpdateService::State UpdateServiceTest::check(UpdateService &service)
{
    QSignalSpy changed(&service, &UpdateService::stateChanged);
    service.checkForUpdate();
    if (service.state() == UpdateService::Checking)
        [&] { QTRY_VERIFY(service.state() != UpdateService::Checking); }();
    return service.state();
}

void UpdateServiceTest::judgesTheManifest_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("error");
    // Starts from a valid manifest and changes one key, so a row's outcome can be traced to that
    // key. An undefined value removes the key instead of storing it.
    const auto with = [this](const QString &key, const QJsonValue &value) {
        QJsonObject object = manifest(m_file);
        if (value.isUndefined())
            object.remove(key);
        else
            object.insert(key, value);
        return QJsonDocument(object).toJson();
    };
    // Two things differ from the valid manifest here, so the date is spliced into the text before
    // size. The equal build id must win over a date far ahead.
    QTest::newRow("same build, any date")
        << with(u"build"_s, QString::fromLatin1(BuildInfo::id()))
               .replace("\"size\"", "\"built\":\"2099-01-01T00:00:00Z\",\"size\"")
        << int(UpdateService::UpToDate) << QString();
    // The build knows its day but not its hour, so midnight of that day does not count as newer.
    // One second later does.
    QTest::newRow("built at this build's midnight")
        << with(u"built"_s, thisBuildsMidnight(0)) << int(UpdateService::UpToDate) << QString();
    QTest::newRow("a second later")
        << with(u"built"_s, thisBuildsMidnight(1)) << int(UpdateService::Available) << QString();
    // Without a date the different build id is enough to offer the update.
    QTest::newRow("no date") << with(u"built"_s, QJsonValue::Undefined)
                             << int(UpdateService::Available) << QString();
    // Without a digest the download could not be verified, so the manifest is refused at the check
    // and not after the transfer.
    QTest::newRow("no digest") << with(u"sha256"_s, QJsonValue::Undefined)
                               << int(UpdateService::Failed)
                               << u"The update feed is missing build, file or sha256."_s;
    QTest::newRow("empty file") << with(u"file"_s, QString()) << int(UpdateService::Failed)
                                << u"The update feed is missing build, file or sha256."_s;
    QTest::newRow("an array") << QByteArray("[1, 2]") << int(UpdateService::Failed)
                              << u"The update feed could not be read: not a JSON object"_s;
}

void UpdateServiceTest::judgesTheManifest()
{
    QFETCH(QByteArray, body);
    QFETCH(int, state);
    QFETCH(QString, error);
    m_manifest = body;
    UpdateService service;
    QCOMPARE(int(check(service)), state);
    QCOMPARE(service.errorString(), error);
    // Has an effect from Available alone. There the state is Downloading before the call returns;
    // from UpToDate or Failed it stays as it was.
    service.downloadUpdate();
    QCOMPARE(int(service.state()),
             state == UpdateService::Available ? int(UpdateService::Downloading) : state);
}

void UpdateServiceTest::holdsTheSizeToWhatAFileCanHave_data()
{
    QTest::addColumn<QByteArray>("size");
    QTest::addColumn<qlonglong>("read");
    // Converting a double outside the range of a 64-bit integer is undefined in C++, so such sizes
    // have to be limited before the conversion.
    QTest::newRow("beyond 64 bits") << QByteArray("1e30") << qlonglong(INT64_MAX);
    // The first value past the maximum of 2^63 - 1. A double cannot hold that maximum and rounds
    // it to 2^63, so this row catches a bound that is off by one.
    QTest::newRow("2^63") << QByteArray("9223372036854775808") << qlonglong(INT64_MAX);
    QTest::newRow("far below") << QByteArray("-1e300") << 0LL;
    QTest::newRow("negative") << QByteArray("-5") << 0LL;
    // The fraction is cut off, not rounded: 300006.9 gives 300006.
    QTest::newRow("fraction") << QByteArray("300006.9") << 300006LL;
    // A number in quotes is a JSON string and is not parsed, even where its digits would fit.
    QTest::newRow("text") << QByteArray("\"300006\"") << 0LL;
}

void UpdateServiceTest::holdsTheSizeToWhatAFileCanHave()
{
    QFETCH(QByteArray, size);
    QFETCH(qlonglong, read);
    // The compact form puts no space after the colon, which the replacement below relies on.
    m_manifest = QJsonDocument(manifest(m_file)).toJson(QJsonDocument::Compact);
    // Edits the text because a number passed through QJsonDocument could be written differently
    // from the row. If the length of m_file changed, nothing would be replaced, which the next
    // line is there to notice.
    m_manifest.replace("\"size\":300006", "\"size\":" + size);
    QVERIFY(m_manifest.contains(size));
    UpdateService service;
    // A strange size does not spoil the manifest: the update is still offered, with the size
    // brought into range.
    QCOMPARE(check(service), UpdateService::Available);
    QCOMPARE(service.availableSize(), read);
}

void UpdateServiceTest::handsAVerifiedUpdateToTheInstaller()
{
    m_manifest = QJsonDocument(manifest(m_file)).toJson();
    // The finished download has to replace a file that already has its name.
    writeFile(m_folder + u"/Zarvo-2.rpm"_s, "an older download");
    Opener opener;
    QDesktopServices::setUrlHandler(u"file"_s, &opener, "open");

    UpdateService service;
    // Nothing has been downloaded yet, so both calls must refuse.
    QVERIFY(!service.installUpdate());
    QVERIFY(!service.openInstaller());
    QCOMPARE(check(service), UpdateService::Available);
    QVERIFY(service.updateAvailable());
    QCOMPARE(service.availableSize(), m_file.size());
    service.downloadUpdate();
    QCOMPARE(service.state(), UpdateService::Downloading);
    service.checkForUpdate(); // ignored while downloading
    QTRY_COMPARE(service.state(), UpdateService::Ready);
    QCOMPARE(service.downloadProgress(), 1.0);
    QCOMPARE(service.downloadedPath(), m_folder + u"/Zarvo-2.rpm"_s);
    QCOMPARE(contentOf(service.downloadedPath()), m_file);

    // The page's button only asks: opening an installer is the player's decision.
    QSignalSpy asked(&service, &UpdateService::installRequested);
    QVERIFY(service.installUpdate());
    QVERIFY(opener.opened.isEmpty());
    QCOMPARE(asked.count(), 1);
    QVERIFY(service.openInstaller());
    QCOMPARE(opener.opened, QList<QUrl>{QUrl::fromLocalFile(service.downloadedPath())});
    // Handing the file over does not use it up: the state stays Ready.
    QCOMPARE(service.state(), UpdateService::Ready);
    const QJsonObject snapshot = QJsonDocument::fromJson(service.snapshotJson().toUtf8()).object();
    QCOMPARE(snapshot.value(u"type"_s), u"zarvo-update"_s);
    QCOMPARE(snapshot.value(u"state"_s), u"ready"_s);
    QCOMPARE(snapshot.value(u"build"_s), u"feedbeef"_s);
    QCOMPARE(snapshot.value(u"progress"_s).toDouble(), 1.0);
    // The handler holds for the whole process, so it is withdrawn before opener goes out of scope.
    // The next test counts on there being none.
    QDesktopServices::unsetUrlHandler(u"file"_s);
}

// No package installer here: this platform opens no files, and no handler stands in.
void UpdateServiceTest::keepsTheUpdateWhenNoInstallerOpensIt()
{
    m_manifest = QJsonDocument(manifest(m_file)).toJson();
    UpdateService service;
    QCOMPARE(check(service), UpdateService::Available);
    service.downloadUpdate();
    QTRY_COMPARE(service.state(), UpdateService::Ready);
    const QString path = service.downloadedPath();

    // Connected after the download, so the single change it counts is the one from Ready to
    // Failed.
    QSignalSpy changed(&service, &UpdateService::stateChanged);
    QVERIFY(!service.openInstaller());
    QCOMPARE(service.state(), UpdateService::Failed);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(service.errorString(),
             u"The installer could not be opened. The update is saved at %1."_s.arg(path));
    // The error text sends the player to this path, so the verified file must outlive the failure.
    QCOMPARE(contentOf(path), m_file);
    QVERIFY(!service.openInstaller()); // only a ready update is handed over
}

void UpdateServiceTest::keepsAVerifiedUpdateThatCannotTakeItsName()
{
    m_manifest = QJsonDocument(manifest(m_file)).toJson();
    // Writing a file below that name turns Zarvo-2.rpm into a folder that is not empty, so the
    // finished download cannot be renamed to it.
    writeFile(m_folder + u"/Zarvo-2.rpm/in the way"_s, "a folder holds the name");
    UpdateService service;
    QCOMPARE(check(service), UpdateService::Available);
    // Has to be announced before the warning is printed. QTest also fails the test if the warning
    // never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"verified update stays at"_s));
    service.downloadUpdate();
    QTRY_COMPARE(service.state(), UpdateService::Failed);
    QVERIFY2(service.errorString().startsWith(u"The update could not be saved: "_s),
             qPrintable(service.errorString()));
    // The digest was right, so the complete file is kept under its temporary name, unlike a
    // download with a wrong digest.
    QCOMPARE(contentOf(m_folder + u"/Zarvo-2.rpm.part"_s), m_file);
    QVERIFY(!service.installUpdate());
}

void UpdateServiceTest::keepsTheTokensFileToItsOwner()
{
    const QString path = QSettings().fileName();
    // Makes sure the file is on disk before its permissions are changed.
    QSettings().sync();
    // Starts with a file that others may read, so the check has something to take away.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                            | QFile::ReadOther));
    MessageLog::install();
    MessageLog::clear();
    // Naming this very build leads to UpToDate, so no download takes part.
    m_manifest = QJsonDocument(manifest(m_file, QString::fromLatin1(BuildInfo::id()))).toJson();
    UpdateService service;
    QCOMPARE(check(service), UpdateService::UpToDate);
    // On Unix Qt also reports the current user's rights as ReadUser and WriteUser. They are masked
    // out so that the rest can be compared with the owner's bits.
    QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);
    // The settings keep it so when they are written again, and it is told once.
    QSettings().setValue(u"Downloads/Other"_s, 1);
    QSettings().sync();
    QCOMPARE(check(service), UpdateService::UpToDate);
    QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);
    // Two checks have run by now, but the permissions were corrected at the first one, so a single
    // message is expected.
    QCOMPARE(MessageLog::startingWith(u"DownloadServers: "_s).size(), 1);
    QVERIFY(MessageLog::startingWith(u"DownloadServers: "_s).first().contains(path));
}

void UpdateServiceTest::discardsAnUpdateWithTheWrongDigest()
{
    // Describes other content than the server sends, so the transfer itself succeeds and the
    // failure comes from the check afterwards.
    m_manifest = QJsonDocument(manifest("something else")).toJson();
    UpdateService service;
    QCOMPARE(check(service), UpdateService::Available);
    service.downloadUpdate();
    QTRY_COMPARE(service.state(), UpdateService::Failed);
    QCOMPARE(service.errorString(),
             u"The downloaded update failed its integrity check and has been discarded."_s);
    // Hidden files are listed too, so a leftover under a temporary name would also show.
    QCOMPARE(QDir(m_folder).entryList(QDir::Files | QDir::Hidden), QStringList());
    QVERIFY(!service.installUpdate());
}

void UpdateServiceTest::failsAStalledDownload()
{
    m_manifest = QJsonDocument(manifest(m_file)).toJson();
    // The prefix covers the builds folder alone, so the manifest still arrives at once. The delay
    // of 60'000 ms is far beyond the 300 ms limit set below, so the limit must end the download.
    m_server->addFault(
        {.pathPrefix = u"/webhook/%1/version/builds/"_s.arg(kToken), .delayMs = 60'000});
    UpdateService service;
    service.setStallTimeout(300);
    QCOMPARE(check(service), UpdateService::Available);
    service.downloadUpdate();
    QTRY_COMPARE(service.state(), UpdateService::Failed);
    // The server is shared, and a fault left in place would slow the downloads of later tests.
    m_server->clearFaults();
    // The limit of 300 ms is told to the player in seconds, as 0.3.
    QVERIFY2(service.errorString().startsWith(u"The update did not download: "_s)
                 && service.errorString().endsWith(u"sent nothing for 0.3 seconds"_s),
             qPrintable(service.errorString()));
    QCOMPARE(QDir(m_folder).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void UpdateServiceTest::failsADownloadTheDiskCannotHold()
{
    m_manifest = QJsonDocument(manifest(m_file)).toJson();
    UpdateService service;
    QCOMPARE(check(service), UpdateService::Available);
    {
        // Created after the check and gone at the closing brace, so just the download runs under
        // it and the listing below does not.
        const FullDisk full(1000);
        service.downloadUpdate();
        QTRY_COMPARE(service.state(), UpdateService::Failed);
    }
    // The reason is the disk, not a silent server.
    QVERIFY2(service.errorString().startsWith(u"The update did not download: "_s)
                 && !service.errorString().contains(u"sent nothing"_s),
             qPrintable(service.errorString()));
    QCOMPARE(QDir(m_folder).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void UpdateServiceTest::staysIdleWithoutAServer()
{
    QSettings().remove(u"Downloads/MakerToken"_s);
    UpdateService service;
    const QJsonObject snapshot = QJsonDocument::fromJson(service.snapshotJson().toUtf8()).object();
    // Compares the whole object, so a key added to the snapshot or left out while idle fails here
    // too.
    QCOMPARE(snapshot, (QJsonObject{{u"type"_s, u"zarvo-update"_s},
                                    {u"state"_s, u"idle"_s},
                                    {u"build"_s, QString()},
                                    {u"built"_s, QString()},
                                    {u"size"_s, 0},
                                    {u"progress"_s, 0},
                                    {u"error"_s, QString()}}));
    const auto requests = m_server->requests().size();
    service.checkForUpdate();
    QCOMPARE(service.state(), UpdateService::Idle);
    QCOMPARE(m_server->requests().size(), requests);
}

void UpdateServiceTest::neverShowsTheToken()
{
    m_manifest = QJsonDocument(manifest(m_file, u"cafe0001"_s)).toJson();
    MessageLog::install();
    MessageLog::clear();
    QStringList texts;
    {
        UpdateService service;
        QCOMPARE(check(service), UpdateService::Available);
        service.downloadUpdate();
        QTRY_COMPARE(service.state(), UpdateService::Ready);
        texts << service.snapshotJson();

        // A server that now answers 404: Qt's own error text carries the whole address.
        m_server->addFault({.pathPrefix = u"/webhook/"_s, .status = 404});
        // The service is Ready here, and a new check is allowed from that state. The result is
        // read below, once the fault is cleared.
        check(service);
        m_server->clearFaults();
        texts << service.errorString() << service.snapshotJson();
        QCOMPARE(service.state(), UpdateService::Failed);
    }
    // Read after the service is destroyed, so lines written during its destruction are searched as
    // well.
    const QStringList log = MessageLog::lines();
    // Entry 1 is the error text. The asterisks show that the address did appear there with the
    // token masked; without this check a text that left the address out would pass as well.
    QVERIFY(texts.at(1).contains(u"***"_s));
    for (const QString &text : log + texts)
        QVERIFY2(!text.contains(kToken, Qt::CaseInsensitive), qPrintable(text));
}

void UpdateServiceTest::aHostMayDeleteTheServiceFromAnyState_data()
{
    QTest::addColumn<int>("state");
    QTest::newRow("checking") << int(UpdateService::Checking);
    QTest::newRow("available") << int(UpdateService::Available);
    QTest::newRow("downloading") << int(UpdateService::Downloading);
    QTest::newRow("ready") << int(UpdateService::Ready);
}

// A host that only wanted to hear one thing from the service deletes it there.
void UpdateServiceTest::aHostMayDeleteTheServiceFromAnyState()
{
    QFETCH(int, state);
    m_manifest = QJsonDocument(manifest(m_file)).toJson();
    // Turns null when the service is deleted, which is what the wait below looks for.
    QPointer<UpdateService> service = new UpdateService;
    // Frees the service if a failed check leaves the function early. After a normal run the
    // pointer is null, and deleting null does nothing.
    const auto cleanUp = qScopeGuard([&] { delete service.data(); });
    connect(service, &UpdateService::stateChanged, this, [&] {
        // Deletes the sender while its signal is still being delivered, so the service must not
        // touch its own members after emitting. In states before the wanted one, Available starts
        // the download through a zero timer, which runs after the signal has returned and is
        // dropped if the service is gone.
        if (int(service->state()) == state)
            delete service.data();
        else if (service->state() == UpdateService::Available)
            QTimer::singleShot(0, service, &UpdateService::downloadUpdate);
    });
    // In the checking row the service may already be deleted when this call returns, so nothing
    // may use it afterwards without looking at the pointer.
    service->checkForUpdate();
    QTRY_VERIFY(!service);
    // Nothing half-downloaded is left behind.
    const QStringList left = QDir(m_folder).entryList(QDir::Files | QDir::Hidden);
    // The finished file may stay, as in the ready row. A partial file has another name and fails
    // the check.
    QVERIFY2(left.isEmpty() || left == QStringList{u"Zarvo-2.rpm"_s}, qPrintable(left.join(u' ')));
}

// Needs a QGuiApplication, unlike the other tests, because QDesktopServices belongs to Qt GUI.
QTEST_MAIN(UpdateServiceTest)
#include "UpdateServiceTest.moc"
