#pragma once

#include <QString>

#include <memory>

// Owns one opened shared library. Move-only; a moved-from handle is empty. GUI thread.

namespace Zarvo {

class NativeLibraryLoader
{
public:
    NativeLibraryLoader();
    ~NativeLibraryLoader();
    NativeLibraryLoader(NativeLibraryLoader &&other) noexcept;
    NativeLibraryLoader &operator=(NativeLibraryLoader &&other) noexcept;
    NativeLibraryLoader(const NativeLibraryLoader &) = delete;
    NativeLibraryLoader &operator=(const NativeLibraryLoader &) = delete;

    /// Unloads what is open first; false when that unload fails or the new library does not load.
    bool load(const QString &path);
    bool unload();
    bool isLoaded() const;
    /// Null when the symbol is missing or nothing is open; errorString() then says why.
    void *resolve(const char *name);

    /// The dynamic loader's handle of what is open, to compare with its other answers; null when
    /// nothing is.
    void *handle() const;

    QString errorString() const;
    QString filePath() const;
    QString fileName() const;

    static QString libraryPrefix() { return QStringLiteral("lib"); }
    static QString librarySuffix() { return QStringLiteral(".so"); }

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Zarvo
