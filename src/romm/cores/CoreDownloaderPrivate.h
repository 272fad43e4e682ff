#pragma once

#include "support/Failure.h"

#include "romm/cores/CoreDownloader.h"
#include "romm/cores/CoreInfo.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTemporaryFile>

namespace Zarvo {

inline constexpr int kDefaultStallMilliseconds = 30'000;

struct CoreDownloader::Private
{
    QNetworkAccessManager *networkManager = nullptr;
    QString systemDirectory;
    QPointer<QNetworkReply> currentReply;
    QString coresDirectory;
    QList<CoreInfo> cores;
    QString currentDownloadName;
    QString errorMessage;
    double progress = 0;
    std::unique_ptr<QTemporaryFile> tempFile;
    /// Set when the running download's bytes could not be stored; the reply is aborted.
    QString writeError;
    int stallMilliseconds = kDefaultStallMilliseconds;
    /// Set while placing the ARMSX2 libraries fetches the bundle, which places them again.
    bool fetchingBundle = false;

    QString systemFilesInFlight;
    QPointer<QNetworkReply> systemFilesReply;
    std::unique_ptr<QTemporaryFile> systemFilesTemp;
    QString systemFilesWriteError;
    /// Of the last failure reported: a full disk is mended by freeing space, not by a retry.
    FailureKind errorKind = FailureKind::Other;
    QHash<QString, QString> systemFilesUrlOverrides;

    const CoreInfo *row(const QString &name) const
    {
        for (const CoreInfo &info : cores) {
            if (info.name == name)
                return &info;
        }
        return nullptr;
    }
};

} // namespace Zarvo
