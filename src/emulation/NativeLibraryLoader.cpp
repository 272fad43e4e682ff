#include "emulation/NativeLibraryLoader.h"

#include <QDebug>
#include <QFileInfo>
#include <QLibrary>

using namespace Qt::StringLiterals;

namespace Zarvo {

struct NativeLibraryLoader::Private
{
    QLibrary library;
    QString errorMessage;
};

NativeLibraryLoader::NativeLibraryLoader()
    : d(std::make_unique<Private>())
{
}

NativeLibraryLoader::~NativeLibraryLoader()
{
    if (d && d->library.isLoaded())
        d->library.unload();
}

NativeLibraryLoader::NativeLibraryLoader(NativeLibraryLoader &&other) noexcept = default;
NativeLibraryLoader &NativeLibraryLoader::operator=(NativeLibraryLoader &&other) noexcept = default;

bool NativeLibraryLoader::load(const QString &path)
{
    if (!d)
        d = std::make_unique<Private>();
    if (d->library.isLoaded() && !unload())
        return false;

    d->library.setFileName(path);
    d->library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (d->library.load()) {
        qDebug() << "NativeLibraryLoader: Successfully loaded" << path;
        return true;
    }
    d->errorMessage = d->library.errorString();
    qWarning() << "NativeLibraryLoader: Failed to load" << path << "-" << d->errorMessage;
    return false;
}

bool NativeLibraryLoader::unload()
{
    if (!d || !d->library.isLoaded())
        return true;
    if (d->library.unload())
        return true;
    d->errorMessage = d->library.errorString();
    qWarning() << "NativeLibraryLoader: Failed to unload -" << d->errorMessage;
    return false;
}

bool NativeLibraryLoader::isLoaded() const
{
    return d && d->library.isLoaded();
}

void *NativeLibraryLoader::resolve(const char *name)
{
    if (!isLoaded()) {
        if (d)
            d->errorMessage = u"No library loaded"_s;
        return nullptr;
    }
    auto function = d->library.resolve(name);
    if (!function)
        d->errorMessage = d->library.errorString();
    return reinterpret_cast<void *>(function);
}

QString NativeLibraryLoader::errorString() const
{
    return d ? d->errorMessage : QString();
}

QString NativeLibraryLoader::filePath() const
{
    return d ? d->library.fileName() : QString();
}

QString NativeLibraryLoader::fileName() const
{
    return QFileInfo(filePath()).fileName();
}

} // namespace Zarvo
