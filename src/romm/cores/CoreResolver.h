#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace Zarvo {

/// Which libretro core runs a RomM platform: the built-in table, or the user's pin kept under
/// "RomM/CoreMap/<slug>". Also knows which emulator names share saves and which cores keep their
/// saves in bundles. Every answer is computed at the call, so pins of another instance are seen.
/// GUI thread.
class CoreResolver : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList mappings READ mappings NOTIFY mappingsChanged)

public:
    explicit CoreResolver(QObject *parent = nullptr);
    ~CoreResolver() override;

    QVariantList mappings() const;

    Q_INVOKABLE QString coreForPlatform(const QString &platformSlug) const;
    Q_INVOKABLE QStringList candidatesForPlatform(const QString &platformSlug) const;
    Q_INVOKABLE bool isPlatformSupported(const QString &platformSlug) const;
    Q_INVOKABLE void setOverride(const QString &platformSlug, const QString &coreName);
    Q_INVOKABLE void clearOverride(const QString &platformSlug);
    Q_INVOKABLE QString overrideFor(const QString &platformSlug) const;
    Q_INVOKABLE QStringList extensionsForCore(const QString &coreName) const;
    Q_INVOKABLE bool supportsSramSync(const QString &coreName) const;
    Q_INVOKABLE QStringList saveBundleGlobs(const QString &coreName) const;
    Q_INVOKABLE QString coreForEmulatorTag(const QString &emulatorTag) const;
    Q_INVOKABLE bool emulatorTagMatchesCore(const QString &emulatorTag,
                                            const QString &coreName) const;

signals:
    void mappingsChanged();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Zarvo
