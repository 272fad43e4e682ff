#pragma once

#include "romm/client/RommRecords.h"

#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace Zarvo {

/// The games that play without the server: the complete entries of the game cache and the
/// playable files of the user's sideload folder, under one platform "On this device". Sideloaded
/// games get ids of -2 and below that stay the same while their relative path does. Rebuilt only
/// by rescan(); GUI thread.
class LocalLibrary : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString sideloadDirectory READ sideloadDirectory WRITE setSideloadDirectory NOTIFY
                   sideloadDirectoryChanged)
    Q_PROPERTY(QString cacheDirectory READ cacheDirectory WRITE setCacheDirectory NOTIFY
                   cacheDirectoryChanged)
    Q_PROPERTY(int count READ count NOTIFY changed)

public:
    explicit LocalLibrary(QObject *parent = nullptr);
    ~LocalLibrary() override;

    static qint64 localPlatformId() { return -1; }
    static QString localPlatformSlug();
    static QString unsortedSlug();
    static qint64 sideloadIdFor(const QString &relativePath);
    static QString platformSlugForRelativePath(const QString &relativePath);
    static bool isContentExtension(const QString &suffix);

    QString sideloadDirectory() const;
    void setSideloadDirectory(const QString &directory);
    QString cacheDirectory() const;
    void setCacheDirectory(const QString &directory);
    int count() const;

    RommRom romFor(qint64 id) const;
    QList<RommRom> roms() const;
    RommPlatform platform() const;

    Q_INVOKABLE void rescan();
    Q_INVOKABLE bool contains(qlonglong romId) const;
    Q_INVOKABLE QString contentPathFor(qlonglong romId) const;
    Q_INVOKABLE QString platformSlugFor(qlonglong romId) const;

signals:
    void sideloadDirectoryChanged();
    void cacheDirectoryChanged();
    void changed();

private:
    void scanCache();
    void scanSideloads();

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Zarvo
