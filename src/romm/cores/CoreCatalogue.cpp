/*
 * Builds a fixed table of libretro cores and works out where their files are downloaded from. The
 * table holds only what is the same on every machine: names, system, extensions and, for two
 * cores, a system files marker. It is built on first use and then shared read-only by listing and
 * lookup. Addresses depend on the configured servers and the processor, so they are filled into a
 * copy of a row on request. Core names tie the steps together: the marker, address and buildbot
 * steps compare the same literal strings, so renaming a core means changing each of them.
 */
#include "romm/cores/CoreCatalogue.h"

#include "romm/cores/DownloadServers.h"

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

// Text goes through fromLatin1, so the literals must stay plain ASCII or Latin-1; a UTF-8 accent
// would come out as two wrong characters. Fields not set here keep the defaults of CoreInfo.
CoreInfo row(const char *name, const char *displayName, const char *description, const char *system,
             QStringList extensions)
{
    CoreInfo info;
    info.name = QString::fromLatin1(name);
    info.displayName = QString::fromLatin1(displayName);
    info.description = QString::fromLatin1(description);
    info.system = QString::fromLatin1(system);
    info.supportedExtensions = std::move(extensions);
    return info;
}

QList<CoreInfo> buildTable()
{
    // Lists used by several rows are named once so that cores for one system accept the same
    // files. Extensions overlap between systems: "bin" is in the N64, PlayStation and Saturn
    // lists, so an extension alone does not settle which core fits.
    const QStringList nes{u"nes"_s, u"fds"_s, u"unf"_s, u"unif"_s};
    const QStringList gba{u"gba"_s, u"gb"_s, u"gbc"_s};
    const QStringList n64{u"n64"_s, u"v64"_s, u"z64"_s, u"bin"_s, u"u1"_s};
    const QStringList psx{u"cue"_s, u"bin"_s, u"img"_s, u"mdf"_s, u"pbp"_s, u"chd"_s, u"exe"_s};
    const QStringList saturn{u"cue"_s, u"bin"_s, u"iso"_s, u"chd"_s};
    const char *n64Description = "N64 emulator with accuracy improvements";

    QList<CoreInfo> table{
        row("dolphin", "Dolphin", "Gamecube/Wii emulator", "Nintendo - Gamecube",
            {u"rvz"_s, u"iso"_s, u"gcm"_s, u"wbfs"_s, u"ciso"_s, u"gcz"_s, u"wia"_s, u"dol"_s,
             u"elf"_s, u"m3u"_s}),
        row("snes9x", "Snes9x", "Fast and accurate SNES emulator", "Nintendo - SNES",
            {u"smc"_s, u"sfc"_s, u"swc"_s, u"fig"_s, u"bs"_s}),
        row("nestopia", "Nestopia UE", "Accurate NES emulator", "Nintendo - NES", nes),
        row("fceumm", "FCEUmm", "Modified FCE Ultra with enhancements", "Nintendo - NES", nes),
        row("mesen", "Mesen", "Highly accurate NES emulator", "Nintendo - NES", nes),
        row("gambatte", "Gambatte", "Accurate Game Boy/Color emulator", "Nintendo - Game Boy",
            {u"gb"_s, u"gbc"_s, u"dmg"_s}),
        row("mgba", "mGBA", "Fast and accurate GBA emulator", "Nintendo - Game Boy Advance", gba),
        row("vba_next", "VBA Next", "VBA-M optimized for libretro", "Nintendo - Game Boy Advance",
            gba),
        row("mupen64plus_next", "Mupen64Plus-Next", n64Description, "Nintendo - N64", n64),
        row("mupen64plus_next_gles2", "Mupen64Plus-Next GLES 2", n64Description, "Nintendo - N64",
            n64),
        row("mupen64plus_next_gles3", "Mupen64Plus-Next GLES 3", n64Description, "Nintendo - N64",
            n64),
        row("parallel_n64", "ParaLLEl N64", "N64 emulator with Vulkan renderer", "Nintendo - N64",
            n64),
        row("melonds", "melonDS", "Accurate Nintendo DS emulator", "Nintendo - DS", {u"nds"_s}),
        row("swanstation", "Swanstation", "Swanstation with hardware rendering",
            "Sony - PlayStation", psx),
        row("mednafen_psx_hw", "Beetle PSX HW", "Beetle PSX with hardware rendering",
            "Sony - PlayStation", psx),
        row("ppsspp", "PPSSPP", "PlayStation Portable emulator", "Sony - PSP",
            {u"iso"_s, u"cso"_s, u"pbp"_s, u"elf"_s, u"prx"_s}),
        row("armsx2", "ARMSX2", "PlayStation 2 emulator (PCSX2 fork for ARM64)",
            "Sony - PlayStation 2",
            {u"iso"_s, u"chd"_s, u"cso"_s, u"zso"_s, u"ciso"_s, u"bin"_s, u"mdf"_s, u"nrg"_s,
             u"img"_s, u"elf"_s, u"irx"_s, u"dump"_s, u"gz"_s, u"m3u"_s}),
        row("picodrive", "PicoDrive", "Fast Genesis/32X/CD emulator", "Sega - Genesis",
            {u"md"_s, u"gen"_s, u"bin"_s, u"smd"_s, u"32x"_s, u"cue"_s, u"iso"_s, u"sms"_s}),
        row("beetle_saturn", "Beetle Saturn", "Sega Saturn emulator", "Sega - Saturn", saturn),
        row("yabasanshiro", "YabaSanshiro", "Sega Saturn emulator (Yabause fork)", "Sega - Saturn",
            saturn),
        row("flycast", "Flycast", "Sega Dreamcast emulator", "Sega - Dreamcast",
            {u"cdi"_s, u"gdi"_s, u"chd"_s, u"cue"_s}),
    };
    // Markers are relative paths, set for just the two cores that withAddresses gives a
    // systemFilesUrl; the two places need to stay in step.
    for (CoreInfo &info : table) {
        if (info.name == u"dolphin"_s)
            info.systemFilesMarker = u"dolphin-emu/Sys/codehandler.bin"_s;
        else if (info.name == u"ppsspp"_s)
            info.systemFilesMarker = u"PPSSPP/ppge_atlas.zim"_s;
    }
    return table;
}

} // namespace

const QList<CoreInfo> &knownCores()
{
    // Initialised once, even if several threads arrive together, and never changed afterwards, so
    // references and pointers into it stay valid while the program runs.
    static const QList<CoreInfo> table = buildTable();
    return table;
}

// Exact, case-sensitive match: "mgba" finds a row, "mGBA" gives null. The pointer goes into the
// shared table, so the caller must not delete it, and the row carries no addresses until it is
// passed through withAddresses.
const CoreInfo *findKnownCore(const QString &coreName)
{
    for (const CoreInfo &info : knownCores()) {
        if (info.name == coreName)
            return &info;
    }
    return nullptr;
}

QString armsx2Url(const char *suffix)
{
    // The release folder is spelled out here while the build id in the file name comes from
    // kArmsx2BuildId, so moving to another nightly means checking both.
    const QString folder =
        DownloadServers::armsx2Base() + u"/ARMSX2/ARMSX2/releases/download/nightly-20260827"_s;
    return u"%1/ARMSX2-nightly-%2-%3"_s.arg(folder, QString::fromLatin1(kArmsx2BuildId),
                                            QString::fromLatin1(suffix));
}

// Takes the row by value, so the shared table stays free of addresses. System files are handled
// before the processor check because both kinds of machine get them.
CoreInfo withAddresses(CoreInfo row)
{
    if (row.name == u"dolphin"_s)
        row.systemFilesUrl = DownloadServers::buildbotBase() + u"/assets/system/Dolphin.zip"_s;
    else if (row.name == u"ppsspp"_s)
        row.systemFilesUrl = DownloadServers::buildbotBase() + u"/assets/system/PPSSPP.zip"_s;

    // The special builds exist for aarch64 only; elsewhere the buildbot's build is the one.
    if (!DownloadServers::buildIsAarch64()) {
        if (row.name == u"armsx2"_s)
            row.manualInstallOnly = true;
        return row;
    }
    // Whole names are compared, so the _gles2 and _gles3 variants do not match and keep the
    // downloadUrl they came with.
    if (row.name == u"mupen64plus_next"_s)
        row.downloadUrl = DownloadServers::makerArtefact(u"mupen64plus_next_libretro.so"_s);
    else if (row.name == u"armsx2"_s) {
        row.downloadUrl = armsx2Url("Linux-arm64-libretro-core.tar.zst");
        row.bundleUrl = armsx2Url("Linux-arm64-SDL-handheld.tar.zst");
    }
    return row;
}

// Names without a special case come back unchanged, whether or not the table knows them: "mgba"
// stays "mgba".
QString buildbotStemFor(const QString &coreName)
{
    // libretro publishes the Saturn core under the name of the emulator it comes from.
    if (coreName == u"beetle_saturn"_s)
        return u"mednafen_saturn"_s;
    return coreName;
}

} // namespace Zarvo
