// The example player in web mode, as a user starts it: it shows the server's own pages and keeps
// a copy of them, and the next start with the server gone shows that copy from loopback.

#include "support/TestFiles.h"
#include "support/TestPaths.h"
#include "support/romm/LibrarySite.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace Zarvo::Test;

class WebPlayerTest : public QObject
{
    Q_OBJECT

private:
    // Both runs share this folder: what the first player saves here is what the second one finds.
    QTemporaryDir m_home;

    void startPlayer(QProcess &player, const QUrl &server, const QString &token, const QString &log)
    {
        // The rest of the environment is inherited; the home and XDG folders are moved so that the
        // player neither reads nor changes the data of whoever runs the test.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, m_home.path());
        environment.insert(u"XDG_DATA_HOME"_s, m_home.filePath(u"data"_s));
        environment.insert(u"XDG_CACHE_HOME"_s, m_home.filePath(u"cache"_s));
        environment.insert(u"ZARVO_ROMM_UI"_s, u"web"_s);
        player.setProcessEnvironment(environment);
        player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{u"--server"_s, server.toString(), u"--log="_s + log};
        if (!token.isEmpty())
            arguments << u"--token"_s << token;
        startProgram(player, QCoreApplication::applicationDirPath() + u"/zarvo-player"_s,
                     arguments);
        QVERIFY(player.waitForStarted());
    }

    static void stopPlayer(QProcess &player)
    {
        // On Unix this sends SIGTERM. A process that the signal kills counts as CrashExit, so the
        // checks below hold only if the player handles it and quits with code 0.
        player.terminate();
        QVERIFY(player.waitForFinished(patience(20000)));
        QCOMPARE(player.exitStatus(), QProcess::NormalExit);
        QCOMPARE(player.exitCode(), 0);
    }

private slots:
    void showsTheServerThenItsCopyWhenTheServerIsGone()
    {
        QVERIFY(m_home.isValid());
        const QString index = m_home.filePath(u"data/Zarvo/Zarvo Player/web-snapshot/index.html"_s);
        auto site = std::make_unique<LibrarySite>();
        // Taken while the site exists, because the offline run needs the same address after the
        // site is destroyed.
        const QUrl server = site->url();

        QProcess online;
        const QString firstLog = m_home.filePath(u"online.log"_s);
        startPlayer(online, server, site->server.token(), firstLog);
        QTRY_VERIFY_WITH_TIMEOUT(
            contentOf(firstLog).contains("loaded " + server.toString().toUtf8()), patience(30000));
        // The page being loaded does not say that its copy is on disk, so the file is awaited
        // before the player is stopped.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(index), patience(30000));
        stopPlayer(online);

        site.reset();
        QProcess offline;
        const QString secondLog = m_home.filePath(u"offline.log"_s);
        startPlayer(offline, server, QString(), secondLog);
        QTRY_VERIFY_WITH_TIMEOUT(contentOf(secondLog).contains("loaded http://127.0.0.1:"),
                                 patience(30000));
        // Rules out that the loopback line above was the server's own address.
        QVERIFY(!contentOf(secondLog).contains("loaded " + server.toString().toUtf8()));
        stopPlayer(offline);
    }
};

QTEST_GUILESS_MAIN(WebPlayerTest)
#include "WebPlayerTest.moc"
