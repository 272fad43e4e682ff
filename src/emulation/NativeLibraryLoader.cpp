#include "emulation/NativeLibraryLoader.h"
#include "support/LogCategories.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

using namespace Qt::StringLiterals;

namespace Zarvo {

// The loader's own dlopen handle: the dynamic linker counts each one, so closing it leaves the
// library open for every other holder in the process (another session, a probe, the host).
// QLibrary shares one count between all its objects for a file, and closing one of them there
// could unmap a library that others still call into.
struct NativeLibraryLoader::Private
{
    void *handle = nullptr;
    QString path;
    QString errorMessage;
};

namespace {

QString lastDlError()
{
    const char *error = dlerror();
    return error ? QString::fromLocal8Bit(error) : u"Unknown error"_s;
}

} // namespace

NativeLibraryLoader::NativeLibraryLoader()
    : d(std::make_unique<Private>())
{
}

NativeLibraryLoader::~NativeLibraryLoader()
{
    unload();
}

NativeLibraryLoader::NativeLibraryLoader(NativeLibraryLoader &&other) noexcept = default;
NativeLibraryLoader &NativeLibraryLoader::operator=(NativeLibraryLoader &&other) noexcept
{
    if (this != &other) {
        unload();
        d = std::move(other.d);
    }
    return *this;
}

bool NativeLibraryLoader::load(const QString &path)
{
    if (!d)
        d = std::make_unique<Private>();
    if (d->handle && !unload())
        return false;

    // Every symbol now, as a failure to resolve one must show at load, not inside a frame.
    d->handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (d->handle) {
        d->path = path;
        d->errorMessage.clear();
        qCDebug(zarvoEmulation) << "NativeLibraryLoader: Successfully loaded" << path;
        return true;
    }
    d->errorMessage = u"Cannot load library %1: (%2)"_s.arg(path, lastDlError());
    qCWarning(zarvoEmulation) << "NativeLibraryLoader: Failed to load" << path << "-"
                              << d->errorMessage;
    return false;
}

bool NativeLibraryLoader::unload()
{
    if (!d || !d->handle)
        return true;
    if (dlclose(d->handle) == 0) {
        d->handle = nullptr;
        d->path.clear();
        return true;
    }
    d->errorMessage = lastDlError();
    qCWarning(zarvoEmulation) << "NativeLibraryLoader: Failed to unload -" << d->errorMessage;
    return false;
}

bool NativeLibraryLoader::isLoaded() const
{
    return d && d->handle;
}

void *NativeLibraryLoader::handle() const
{
    return d ? d->handle : nullptr;
}

void *NativeLibraryLoader::resolve(const char *name)
{
    if (!isLoaded()) {
        if (d)
            d->errorMessage = u"No library loaded"_s;
        return nullptr;
    }
    dlerror();
    void *function = dlsym(d->handle, name);
    if (!function)
        d->errorMessage = lastDlError();
    return function;
}

QString NativeLibraryLoader::errorString() const
{
    return d ? d->errorMessage : QString();
}

QString NativeLibraryLoader::filePath() const
{
    return d ? d->path : QString();
}

QString NativeLibraryLoader::fileName() const
{
    return QFileInfo(filePath()).fileName();
}

} // namespace Zarvo
