#pragma once

#include "emulation/LibretroSymbols.h"

#include <QObject>
#include <QString>

#include <memory>
#include <utility>

// Opens one libretro core, resolves its entry points, checks its API version and reads its system
// information. When the dynamic loader refuses the core for a missing library it preloads stubs or
// the libraries in the core's own folder and tries again. GUI thread.

namespace Zarvo {

class NativeLibraryLoader;

class CoreLoader : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool loaded READ isLoaded NOTIFY loadedChanged)
    Q_PROPERTY(QString corePath READ corePath NOTIFY corePathChanged)
    Q_PROPERTY(QString libraryName READ libraryName NOTIFY systemInfoChanged)
    Q_PROPERTY(QString libraryVersion READ libraryVersion NOTIFY systemInfoChanged)
    Q_PROPERTY(QString validExtensions READ validExtensions NOTIFY systemInfoChanged)

public:
    explicit CoreLoader(QObject *parent = nullptr);
    ~CoreLoader() override;

    bool load(const QString &path);
    void unload();

    bool isLoaded() const;
    /// Null unless isLoaded().
    const LibretroSymbols *symbols() const;
    unsigned apiVersion() const;

    QString corePath() const { return m_corePath; }
    QString lastError() const { return m_lastError; }
    QString libraryName() const { return m_libraryName; }
    QString libraryVersion() const { return m_libraryVersion; }
    QString validExtensions() const { return m_validExtensions; }
    bool needsFullPath() const { return m_needsFullPath; }
    bool blockExtract() const { return m_blockExtract; }

    /// Another loader of this process that has the library the dynamic loader would hand back for
    /// `path` open, or null. Every opener gets that same library, its state shared with that
    /// loader.
    static const CoreLoader *openElsewhere(const QString &path, const CoreLoader *except = nullptr);

signals:
    void loadedChanged();
    void corePathChanged();
    void systemInfoChanged();
    void errorOccurred(const QString &error);

private:
    bool fail(const QString &error);
    void resolveAllSymbols();
    bool hasRequiredSymbols() const;
    void fetchSystemInfo();
    static QString describeLoadFailure(const QString &error);

    std::unique_ptr<NativeLibraryLoader> m_library;
    LibretroSymbols m_symbols;
    QString m_corePath;
    QString m_lastError;
    QString m_libraryName;
    QString m_libraryVersion;
    QString m_validExtensions;
    bool m_needsFullPath = false;
    bool m_blockExtract = false;
};

} // namespace Zarvo
