#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

namespace Zarvo {

/// One row of the built-in core catalogue. The addresses are filled in when a row is read, from
/// the download settings of that moment, and never carry the maker's access token in clear.
struct CoreInfo
{
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString displayName MEMBER displayName)
    Q_PROPERTY(QString description MEMBER description)
    Q_PROPERTY(QString system MEMBER system)
    Q_PROPERTY(QStringList supportedExtensions MEMBER supportedExtensions)
    Q_PROPERTY(bool downloaded MEMBER downloaded)
    Q_PROPERTY(bool manualInstallOnly MEMBER manualInstallOnly)
    Q_PROPERTY(QString systemFilesUrl MEMBER systemFilesUrl)

public:
    QString name;
    QString displayName;
    QString description;
    QString system;
    QStringList supportedExtensions;
    bool downloaded = false;
    bool manualInstallOnly = false;
    QString systemFilesUrl;
    /// Relative to the system directory; its presence shows the system files are installed.
    QString systemFilesMarker;
    /// The core's own address instead of the buildbot's; its ending decides how it installs.
    QString downloadUrl;
    QString bundleUrl;
};

} // namespace Zarvo
