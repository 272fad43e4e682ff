#pragma once

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace Zarvo {

/// Answers where things live on disk and what the platform permits. Cheap to create just to ask;
/// used on the GUI thread. Each folder getter also creates its folder.
class PlatformHelper : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasStoragePermission READ hasStoragePermission NOTIFY storagePermissionChanged)
    Q_PROPERTY(bool hasInternetPermission READ hasInternetPermission CONSTANT)
    Q_PROPERTY(int androidApiLevel READ androidApiLevel CONSTANT)

public:
    explicit PlatformHelper(QObject *parent = nullptr);
    ~PlatformHelper() override;

    bool hasStoragePermission() const;
    bool hasInternetPermission() const;
    int androidApiLevel() const;

    Q_INVOKABLE bool isAndroid() const { return false; }
    Q_INVOKABLE bool isDesktop() const { return true; }
    Q_INVOKABLE bool requestStoragePermission() { return true; }
    Q_INVOKABLE void openAppSettings() {}
    Q_INVOKABLE void refreshPermissions();

    Q_INVOKABLE QString resolveContentUri(const QString &uri) const;
    Q_INVOKABLE QString getCoresDirectory() const;
    Q_INVOKABLE QString getSystemDirectory() const;
    Q_INVOKABLE QString getSavesDirectory() const;
    Q_INVOKABLE QString getRomCacheDirectory() const;
    Q_INVOKABLE QString getRomsDirectory() const;

    /// The places a file picker starts from, as maps of "label" and "path".
    Q_INVOKABLE QVariantList browseRoots() const;

signals:
    void storagePermissionChanged();

private:
    void checkPermissions();

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Zarvo
