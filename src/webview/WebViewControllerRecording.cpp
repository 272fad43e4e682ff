/*
 * Switches the boot recorder on and off and writes a summary of what it caught. Both options have
 * to be set before start(), because buildBridgeScript reads them when it puts the page's script
 * together. The entries themselves come in through handleBridgeMessage.
 */
#include "support/Files.h"
#include "support/Log.h"
#include "support/LogCategories.h"
#include "webview/WebViewControllerPrivate.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace Zarvo {

bool WebViewController::recordBoot() const
{
    return d->recorder.isRecording();
}
bool WebViewController::recordBodies() const
{
    return d->recordBodies;
}
QString WebViewController::bootRecordPath() const
{
    return d->recorder.path();
}

void WebViewController::setRecordBoot(bool on)
{
    // Compares with the recorder itself and not with a stored wish, so a call after a failed start
    // tries again.
    if (on == d->recorder.isRecording())
        return;
    if (!on) {
        d->recorder.stop();
        emit recordBootChanged();
        return;
    }
    // The warning does not end the call: the recorder is still started.
    if (d->started)
        qCWarning(zarvoWebView)
            << "WebViewController: recordBoot must be set before start(); nothing will be "
               "recorded";
    QString folder;
    // The record goes beside the log file. Without one it goes to the application data folder,
    // which may not exist yet and is created first.
    if (const QString logFile = Log::path(); !logFile.isEmpty()) {
        folder = QFileInfo(logFile).absolutePath();
    } else {
        folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QDir().mkpath(folder);
    }
    if (!d->recorder.start(QDir(folder).filePath(u"romm-boot-record.ndjson"_s)))
        return;
    // Without a session, or with an empty base address, the recorder is given no host.
    const QUrl server = sessionAddress();
    if (!server.isEmpty())
        d->recorder.setScrubHost(server.host());
    emit recordBootChanged();
}

void WebViewController::setRecordBodies(bool on)
{
    if (on == d->recordBodies)
        return;
    if (d->started)
        qCWarning(zarvoWebView) << "WebViewController: recordBodies must be set before start()";
    d->recordBodies = on;
    // Both options announce their changes through this one signal.
    emit recordBootChanged();
}

QString WebViewController::writeBootRecordSummary()
{
    const QJsonObject summary = d->recorder.summary();
    // A missing count reads as 0 too. The empty string returned here and after a failed write
    // tells the caller that there is no summary.
    if (summary.value(u"entries").toInt() == 0) {
        qCInfo(zarvoWebView) << "WebViewController: nothing was recorded; no summary written";
        return {};
    }
    const QString path = d->recorder.path() + u".summary.json"_s;
    QString error;
    if (!replaceFile(path, QJsonDocument(summary).toJson(QJsonDocument::Indented), &error,
                     kOwnerOnly)) {
        qCWarning(zarvoWebView).noquote() << "WebViewController: cannot write" << path << error;
        return {};
    }
    qCInfo(zarvoWebView).noquote() << "WebViewController: boot record summary written to" << path;
    return path;
}

} // namespace Zarvo
