/*
 * Opens a core as a shared library and hands out its entry points, helping the dynamic loader when
 * a dependency is missing. `load` closes any earlier core, tries the file, picks stubs or sidecar
 * libraries from the error message and tries again, then checks symbols and API version. A core
 * that passes joins a process-wide list, which `openElsewhere` searches for a loader holding the
 * same library. The stub flags, the tried folders and that list are shared by all loaders without
 * a lock, so everything here has to stay on one thread.
 */
#include "emulation/CoreLoader.h"

#include "emulation/NativeLibraryLoader.h"
#include "support/LogCategories.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QSet>

#include <dlfcn.h>

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

// Each set of stubs is opened once per process; a failure leaves its flag down for a later try.
bool s_glStubsLoaded = false;
bool s_x11StubsLoaded = false;
// A folder whose sidecar libraries were tried is never tried again, whatever came of it.
QSet<QString> &triedSidecarFolders()
{
    static QSet<QString> folders;
    return folders;
}

QList<const CoreLoader *> &openLoaders()
{
    static QList<const CoreLoader *> loaders;
    return loaders;
}

// Opens the names in order and gives up at the first that fails. The handles are dropped without a
// dlclose, so the stubs stay in the process, where the dynamic loader can match them by soname
// when a core asks for them. An unset or empty variable selects the default folder.
bool preloadStubs(const char *variable, const QString &defaultFolder, const QStringList &names,
                  int flags, const char *description)
{
    QString folder = qEnvironmentVariable(variable);
    if (folder.isEmpty())
        folder = defaultFolder;

    for (const QString &name : names) {
        const QString path = folder + u'/' + name;
        if (!dlopen(QFile::encodeName(path).constData(), flags)) {
            qCWarning(zarvoEmulation)
                << "CoreLoader: could not load the stub" << path << "--" << dlerror();
            return false;
        }
    }
    qCInfo(zarvoEmulation) << "CoreLoader: loaded" << description << "from" << folder;
    return true;
}

bool preloadGlStubs()
{
    if (!s_glStubsLoaded) {
        s_glStubsLoaded = preloadStubs(
            "ZARVO_GL_STUB_DIR", u"/usr/share/zarvo/lib/zarvo/gl-stubs"_s,
            {u"libOpenGL.so.0"_s, u"libGLX.so.0"_s}, RTLD_NOW,
            "stub libOpenGL.so.0 and libGLX.so.0 -- this device has no desktop GL, and a core "
            "with a Vulkan backend does not need it");
    }
    return s_glStubsLoaded;
}

bool preloadX11Stubs()
{
    if (!s_x11StubsLoaded) {
        // RTLD_GLOBAL also offers these symbols to libraries opened later that do not list the
        // stubs as a dependency; the GL set is opened without it.
        s_x11StubsLoaded = preloadStubs(
            "ZARVO_X11_STUB_DIR", u"/usr/share/zarvo/lib/zarvo/x11-stubs"_s,
            {u"libX11.so.6"_s, u"libXi.so.6"_s}, RTLD_NOW | RTLD_GLOBAL,
            "stub libX11.so.6 and libXi.so.6 -- this device has no X11, and cores that link it "
            "do not call it");
    }
    return s_x11StubsLoaded;
}

// Returns true when at least one library was opened, since only then can another try at the core
// end differently. A second call for the same folder returns false, which ends the retries in
// `load`.
bool preloadCoreSidecars(const QString &folder, const QString &corePath)
{
    if (triedSidecarFolders().contains(folder))
        return false;
    triedSidecarFolders().insert(folder);

    const QString coreFile = QFileInfo(corePath).fileName();
    QStringList candidates;
    const QStringList names =
        QDir(folder).entryList({u"*.so"_s, u"*.so.*"_s}, QDir::Files, QDir::Unsorted);
    for (const QString &name : names) {
        // Other cores in the folder are no dependencies of this one, and the core itself is left
        // for `load` to open.
        if (name.contains("_libretro."_L1) || name == coreFile)
            continue;
        candidates << folder + u'/' + name;
    }
    const qsizetype total = candidates.size();

    // A library that needs another sidecar opens only once that one is in: repeat the passes
    // while they make progress.
    int opened = 0;
    bool progress = true;
    // Example: in the list a, b, c, where b needs a and c needs b, the first pass opens only a,
    // the second b and the third c. A pass that opens nothing ends the loop.
    while (progress && !candidates.isEmpty()) {
        progress = false;
        // Walks from the end so that removeAt shifts only entries already visited.
        for (qsizetype i = candidates.size() - 1; i >= 0; --i) {
            if (dlopen(QFile::encodeName(candidates[i]).constData(), RTLD_LAZY)) {
                candidates.removeAt(i);
                ++opened;
                progress = true;
            }
        }
    }

    if (opened > 0) {
        qCInfo(zarvoEmulation) << "CoreLoader: preloaded" << opened << "of" << total
                               << "libraries from the core's own directory" << folder;
    }
    for (const QString &path : std::as_const(candidates)) {
        // Opened once more only to make dlerror describe this library; the messages from the
        // passes were overwritten by later calls.
        dlopen(QFile::encodeName(path).constData(), RTLD_LAZY);
        qCWarning(zarvoEmulation) << "CoreLoader: could not preload" << path << "--" << dlerror();
    }
    return opened > 0;
}

} // namespace

CoreLoader::CoreLoader(QObject *parent)
    : QObject(parent)
{
}

// Defined here because destroying the unique_ptr needs the complete NativeLibraryLoader type.
CoreLoader::~CoreLoader()
{
    unload();
}

// The earlier core is unloaded before the new path is even looked at, so a failed load, including
// one for a file that does not exist, leaves no core loaded.
bool CoreLoader::load(const QString &path)
{
    if (isLoaded())
        unload();

    if (!QFileInfo(path).exists())
        return fail(u"Core file does not exist: %1"_s.arg(path));

    m_library = std::make_unique<NativeLibraryLoader>();
    bool opened = m_library->load(path);

    // Up to four attempts in all, as each failure names one missing library and curing it may
    // uncover the next. The limit also ends the loop when the same stub error keeps coming back,
    // because the stub functions go on returning true once their set is in.
    for (int retries = 0; !opened && retries < 3; ++retries) {
        const QString error = m_library->errorString();
        bool preloaded = false;
        // The names are tested before the general text, because the message for a missing
        // libX11.so.6 contains both and would otherwise lead to the core's folder instead of the
        // stubs.
        if (error.contains("libX11.so"_L1) || error.contains("libXi.so"_L1))
            preloaded = preloadX11Stubs();
        else if (error.contains("libOpenGL.so"_L1) || error.contains("libGLX.so"_L1))
            preloaded = preloadGlStubs();
        else if (error.contains("cannot open shared object file"_L1))
            preloaded = preloadCoreSidecars(QFileInfo(path).absolutePath(),
                                            QFileInfo(path).absoluteFilePath());
        if (!preloaded)
            break;

        qCInfo(zarvoEmulation) << "CoreLoader: retrying" << path << "after preloading";
        m_library = std::make_unique<NativeLibraryLoader>();
        opened = m_library->load(path);
    }

    if (!opened) {
        // The message has to be fetched before the reset, as it comes from the loader object being
        // destroyed.
        const QString error = describeLoadFailure(m_library->errorString());
        m_library.reset();
        return fail(u"Failed to load library: %1"_s.arg(error));
    }

    resolveAllSymbols();
    if (!hasRequiredSymbols()) {
        m_library.reset();
        m_symbols = {};
        return fail(u"Failed to resolve all required libretro symbols"_s);
    }

    // The first call into the core. Its system information is read only once the version matches.
    const unsigned version = m_symbols.retro_api_version();
    if (version != 1) {
        m_library.reset();
        m_symbols = {};
        return fail(u"API version mismatch: core has %1, expected %2"_s.arg(version).arg(1));
    }

    m_corePath = m_library->filePath();
    fetchSystemInfo();
    // Listed only after every check has passed, so `openElsewhere` cannot find a half-loaded core.
    // The signals come last, when path and system information are already in place for their
    // handlers.
    openLoaders().append(this);
    emit loadedChanged();
    emit corePathChanged();
    emit systemInfoChanged();
    return true;
}

// Calls neither retro_unload_game nor retro_deinit: whoever started the core has to do that first,
// while its code is still mapped. Without a library it returns early and emits nothing.
void CoreLoader::unload()
{
    if (!m_library)
        return;
    openLoaders().removeAll(this);
    m_library->unload();
    m_library.reset();
    m_symbols = {};
    m_corePath.clear();
    m_libraryName.clear();
    m_libraryVersion.clear();
    m_validExtensions.clear();
    m_needsFullPath = false;
    m_blockExtract = false;
    emit loadedChanged();
    emit corePathChanged();
    emit systemInfoChanged();
}

bool CoreLoader::isLoaded() const
{
    return m_library && m_library->isLoaded() && hasRequiredSymbols();
}

// The pointer leads into this object, and `unload` empties the table in place. Function pointers
// copied out of it must not be used after that.
const LibretroSymbols *CoreLoader::symbols() const
{
    return isLoaded() ? &m_symbols : nullptr;
}

unsigned CoreLoader::apiVersion() const
{
    return isLoaded() ? m_symbols.retro_api_version() : 0;
}

const CoreLoader *CoreLoader::openElsewhere(const QString &path, const CoreLoader *except)
{
    // Asked by its own rule, the dynamic loader names the library it would hand back for `path`:
    // one opened by that name, even after a new file was renamed over it, or another name of
    // the same file. Nothing is loaded to answer.
    void *open = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_NOLOAD);
    if (!open)
        return nullptr;
    const CoreLoader *found = nullptr;
    for (const CoreLoader *loader : std::as_const(openLoaders())) {
        // dlopen gives the same handle for the same library, so comparing handles works however
        // the path is spelled. `except` lets a loader ask about all but itself.
        if (loader != except && loader->m_library && loader->m_library->handle() == open) {
            found = loader;
            break;
        }
    }
    dlclose(open); // the reference this question took
    return found;
}

// Always returns false, so `load` can report and leave in one statement. `m_lastError` is written
// only here and therefore keeps the last failure even after a later load succeeds.
bool CoreLoader::fail(const QString &error)
{
    m_lastError = error;
    emit errorOccurred(error);
    return false;
}

void CoreLoader::resolveAllSymbols()
{
    auto resolve = [this](auto &field, const char *name) {
        field =
            reinterpret_cast<std::remove_reference_t<decltype(field)>>(m_library->resolve(name));
    };
// One token yields both the member and the exported name, so the two cannot drift apart; the
// lambda casts to that member's own pointer type.
#define ZARVO_RESOLVE(name) resolve(m_symbols.name, #name)
    ZARVO_RESOLVE(retro_init);
    ZARVO_RESOLVE(retro_deinit);
    ZARVO_RESOLVE(retro_api_version);
    ZARVO_RESOLVE(retro_get_system_info);
    ZARVO_RESOLVE(retro_get_system_av_info);
    ZARVO_RESOLVE(retro_set_controller_port_device);
    ZARVO_RESOLVE(retro_set_environment);
    ZARVO_RESOLVE(retro_set_video_refresh);
    ZARVO_RESOLVE(retro_set_audio_sample);
    ZARVO_RESOLVE(retro_set_audio_sample_batch);
    ZARVO_RESOLVE(retro_set_input_poll);
    ZARVO_RESOLVE(retro_set_input_state);
    ZARVO_RESOLVE(retro_load_game);
    ZARVO_RESOLVE(retro_load_game_special);
    ZARVO_RESOLVE(retro_unload_game);
    ZARVO_RESOLVE(retro_run);
    ZARVO_RESOLVE(retro_reset);
    ZARVO_RESOLVE(retro_serialize_size);
    ZARVO_RESOLVE(retro_serialize);
    ZARVO_RESOLVE(retro_unserialize);
    ZARVO_RESOLVE(retro_get_memory_data);
    ZARVO_RESOLVE(retro_get_memory_size);
    ZARVO_RESOLVE(retro_get_region);
    ZARVO_RESOLVE(retro_cheat_reset);
    ZARVO_RESOLVE(retro_cheat_set);
#undef ZARVO_RESOLVE
}

// retro_load_game_special, retro_cheat_reset and retro_cheat_set are resolved but not required, so
// callers must test those three for null before using them.
bool CoreLoader::hasRequiredSymbols() const
{
    const LibretroSymbols &s = m_symbols;
    return s.retro_init && s.retro_deinit && s.retro_api_version && s.retro_get_system_info
        && s.retro_get_system_av_info && s.retro_set_controller_port_device
        && s.retro_set_environment && s.retro_set_video_refresh && s.retro_set_audio_sample
        && s.retro_set_audio_sample_batch && s.retro_set_input_poll && s.retro_set_input_state
        && s.retro_load_game && s.retro_unload_game && s.retro_run && s.retro_reset
        && s.retro_serialize_size && s.retro_serialize && s.retro_unserialize
        && s.retro_get_memory_data && s.retro_get_memory_size && s.retro_get_region;
}

void CoreLoader::fetchSystemInfo()
{
    if (!m_symbols.retro_get_system_info)
        return;
    retro_system_info info{};
    m_symbols.retro_get_system_info(&info);
    // The strings belong to the core and may vanish with it, so they are copied here. A null
    // pointer becomes an empty QString.
    m_libraryName = QString::fromUtf8(info.library_name);
    m_libraryVersion = QString::fromUtf8(info.library_version);
    m_validExtensions = QString::fromUtf8(info.valid_extensions);
    m_needsFullPath = info.need_fullpath;
    m_blockExtract = info.block_extract;
}

// Appends the text of the first hint with a marker found in the message. Markers are matched as
// substrings, so "libGLX.so" also catches libGLX.so.0; a message without a marker comes back
// unchanged.
QString CoreLoader::describeLoadFailure(const QString &error)
{
    struct Hint
    {
        QStringList markers;
        QString text;
    };
    static const QList<Hint> hints = {
        {{u"libOpenGL.so"_s, u"libGL.so"_s, u"libGLX.so"_s},
         u" -- this core was built against desktop OpenGL, which this device does not have and "
         "cannot install; it provides OpenGL ES only. That is usually a link-time dependency on a "
         "renderer the core does not have to use, so stub libraries can satisfy it -- see "
         "ci/sailfish/gl-stubs."_s},
        {{u"libEGL.so"_s, u"libGLESv2.so"_s},
         u" -- the versioned library is present but the unversioned link this core asks for is "
         "not. Installing the matching development package, or linking libEGL.so to libEGL.so.1, "
         "resolves it."_s},
        {{u"libX11.so"_s, u"libXi.so"_s, u"libxcb"_s},
         u" -- this core was built for a desktop X11 system and this device runs Wayland, with no "
         "X libraries. That is usually a link-time dependency rather than one the core uses, so "
         "stub libraries can satisfy it."_s},
    };
    for (const Hint &hint : hints) {
        for (const QString &marker : hint.markers) {
            if (error.contains(marker))
                return error + hint.text;
        }
    }
    return error;
}

} // namespace Zarvo
