/*
 * Checks how credentialReach() rates a target address against the address the credentials were
 * obtained at, one table row per pair of addresses.
 */
#include "romm/client/CredentialReach.h"

#include <QTest>
#include <QUrl>

using namespace Qt::StringLiterals;
using namespace Zarvo;

Q_DECLARE_METATYPE(Zarvo::CredentialReach)

class CredentialReachTest : public QObject
{
    Q_OBJECT

private slots:
    void judgesBySchemeHostAndPort_data();
    void judgesBySchemeHostAndPort();
};

void CredentialReachTest::judgesBySchemeHostAndPort_data()
{
    // The order of the two addresses matters: http to https on romm.lan is Same, while the same
    // pair the other way round is Downgraded.
    QTest::addColumn<QString>("obtainedAt");
    QTest::addColumn<QString>("target");
    QTest::addColumn<CredentialReach>("reach");
    const auto same = CredentialReach::Same;
    const auto downgraded = CredentialReach::Downgraded;
    const auto elsewhere = CredentialReach::Elsewhere;
    QTest::newRow("another path") << u"https://romm.lan/romm"_s << u"https://romm.lan/api"_s
                                  << same;
    QTest::newRow("host in capitals")
        << u"http://romm.lan:8080"_s << u"http://ROMM.lan:8080"_s << same;
    QTest::newRow("default port named")
        << u"https://romm.lan"_s << u"https://romm.lan:443"_s << same;
    // Both sides use their scheme's default port, 80 and then 443, so a differing port number
    // alone does not make it Elsewhere.
    QTest::newRow("now encrypted") << u"http://romm.lan"_s << u"https://romm.lan"_s << same;
    QTest::newRow("no longer encrypted")
        << u"https://romm.lan"_s << u"http://romm.lan"_s << downgraded;
    QTest::newRow("no longer encrypted, same port")
        << u"https://romm.lan:8443"_s << u"http://romm.lan:8443"_s << downgraded;
    QTest::newRow("another port") << u"http://127.0.0.1:18080"_s << u"http://127.0.0.1:18081"_s
                                  << elsewhere;
    // Without a port, http means 80. Port 443 under http is therefore a different port, even
    // though it is where https would go.
    QTest::newRow("port of the other scheme")
        << u"http://romm.lan"_s << u"http://romm.lan:443"_s << elsewhere;
    // The first host is a prefix of the second, so hosts have to be compared whole.
    QTest::newRow("another host") << u"http://romm.lan"_s << u"http://romm.lan.evil"_s << elsewhere;
    QTest::newRow("no host") << u"http://romm.lan"_s << u"/api/roms"_s << elsewhere;
    QTest::newRow("another scheme") << u"http://romm.lan"_s << u"ftp://romm.lan"_s << elsewhere;
}

void CredentialReachTest::judgesBySchemeHostAndPort()
{
    QFETCH(QString, obtainedAt);
    QFETCH(QString, target);
    QFETCH(CredentialReach, reach);
    QCOMPARE(credentialReach(QUrl(obtainedAt), QUrl(target)), reach);
}

QTEST_GUILESS_MAIN(CredentialReachTest)
#include "CredentialReachTest.moc"
