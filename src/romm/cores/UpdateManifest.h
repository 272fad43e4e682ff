#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QString>

namespace Zarvo {

/// What the maker's update feed offers: one build and its file.
struct UpdateManifest
{
    QString build;
    QString file;
    QString sha256;
    qint64 size = 0; ///< 0 when the feed gives none; never negative
    QDateTime built; ///< invalid when the feed gives none
    QString error;   ///< why the feed cannot be used; empty when it can

    /// Reads the feed's JSON, which comes from outside: anything may be in it.
    static UpdateManifest read(QByteArrayView body);
};

} // namespace Zarvo
