#pragma once

#include "launch/LaunchCoordinator.h"
#include "launch/LaunchJob.h"

#include <QObject>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

// Stands between the launch coordinator and the user: turns play and download requests into jobs
// (one active, downloads waiting in a queue, finished downloads as toasts), and after every change
// posts one complete "zarvo-launch" snapshot into the page, whose overlay draws it and answers with
// acknowledgements and the user's choices. GUI thread.

namespace Zarvo {

class WebViewController;

class LaunchPresenter : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("webview/WebViewController.h")
    Q_PROPERTY(Zarvo::LaunchCoordinator *coordinator READ coordinator WRITE setCoordinator NOTIFY
                   coordinatorChanged)
    Q_PROPERTY(
        Zarvo::WebViewController *webView READ webView WRITE setWebView NOTIFY webViewChanged)
    /// The loopback server that gives this device's games and covers to the page.
    Q_PROPERTY(QUrl localServer READ localServer WRITE setLocalServer NOTIFY localServerChanged)
    Q_PROPERTY(bool overlayAvailable READ overlayAvailable NOTIFY overlayAvailableChanged)
    Q_PROPERTY(QVariantList toasts READ toasts NOTIFY toastsChanged)

public:
    explicit LaunchPresenter(QObject *parent = nullptr);
    ~LaunchPresenter() override;

    LaunchCoordinator *coordinator() const;
    void setCoordinator(LaunchCoordinator *coordinator);
    WebViewController *webView() const;
    void setWebView(WebViewController *webView);
    QUrl localServer() const;
    void setLocalServer(const QUrl &address);
    bool overlayAvailable() const;
    QVariantList toasts() const;

    Q_INVOKABLE bool play(qint64 romId);
    Q_INVOKABLE bool download(qint64 romId);
    Q_INVOKABLE void cancelJob(qint64 romId);
    Q_INVOKABLE void dismissOverlay();
    Q_INVOKABLE void runOverlayDemo();

    void handleAction(const QString &action, qint64 romId, const QString &argument);
    void onFailed(const QString &title, const QString &detail,
                  Zarvo::LaunchCoordinator::FailureAction action);

signals:
    void coordinatorChanged();
    void webViewChanged();
    void localServerChanged();
    void overlayAvailableChanged();
    void toastsChanged();
    void overlayUnavailable(qint64 romId);
    void signInRequested();
    void manageCacheRequested();
    void snapshotPosted(const QString &json);

private:
    struct Private;
    std::unique_ptr<Private> d;

    bool startJob(const LaunchJob &job);
    /// Whether the active job still follows the coordinator's run. When it does not, the job is
    /// let go of and a snapshot posted, from which the host may delete the presenter.
    bool followsActiveRun();
    void letGoOfActive();
    void showFailure(const QString &title, const QString &detail,
                     LaunchCoordinator::FailureAction action);
    /// The buttons of a failed job: only those that can still do something.
    QStringList failureActions(const LaunchJob &job) const;
    void onCoordinatorGone();
    void advance();
    void syncActive();
    void sample();
    /// Posts the snapshot; false when the host deleted the presenter from that report.
    bool publish(bool force);
    void setOverlayAvailable(bool available);
    void finishDownload();
    void chooseCore(LaunchJob failedJob, const QString &coreName);
    void onStateChanged();
    void onSaveConflict(const QString &remote, const QString &local);
    void onPrefetchFinished(qint64 romId);
    void onGameReady();
    void onSessionEnded();
    void onAckTimeout();
    void onTick();
    void onToastSweep();
    void demoStateStep(LaunchCoordinator::State state, double progress, qint64 received,
                       qint64 total);
    void demoToastStep();
    void demoSaveChoiceStep();
    void demoSaveChoiceEndStep();
    void demoFailureStep();
};

} // namespace Zarvo
