/*
 * Holds the fixed tables that tie platforms to cores and cores to their save files. Each function
 * returns a reference to a static built on first use, which stays valid until the program ends and
 * is not changed afterwards. The tables are linked only by the spelling of the core names, so a
 * core that is renamed or added has to be checked in all of them.
 */
#include "romm/cores/PlatformTable.h"

using namespace Qt::StringLiterals;

namespace Zarvo {

// Slugs that mean the same machine share one candidate list: "snes", "sfam" and the long form all
// get snes9x. "sms" shares the Mega Drive list too, so editing that list changes both platforms.
const QList<PlatformMapping> &platformMappings()
{
    static const QList<PlatformMapping> table = [] {
        const QStringList snes{u"snes9x"_s};
        const QStringList nes{u"nestopia"_s, u"fceumm"_s, u"mesen"_s};
        const QStringList gb{u"gambatte"_s, u"mgba"_s};
        const QStringList psx{u"swanstation"_s, u"mednafen_psx_hw"_s};
        const QStringList ps2{u"armsx2"_s};
        const QStringList genesis{u"picodrive"_s};
        return QList<PlatformMapping>{
            {"snes", "Super Nintendo", snes},
            {"super-nintendo-entertainment-system", "Super Nintendo", snes},
            {"sfam", "Super Famicom", snes},
            {"nes", "NES", nes},
            {"famicom", "Famicom", nes},
            {"gb", "Game Boy", gb},
            {"gbc", "Game Boy Color", gb},
            {"gba", "Game Boy Advance", {u"mgba"_s, u"vba_next"_s}},
            {"n64", "Nintendo 64", {u"mupen64plus_next"_s, u"parallel_n64"_s}},
            {"nds", "Nintendo DS", {u"melonds"_s}},
            {"ngc", "GameCube", {u"dolphin"_s}},
            {"psx", "PlayStation", psx},
            {"ps", "PlayStation", psx},
            {"psp", "PlayStation Portable", {u"ppsspp"_s}},
            {"ps2", "PlayStation 2", ps2},
            {"playstation-2", "PlayStation 2", ps2},
            {"genesis", "Mega Drive/Genesis", genesis},
            {"genesis-slash-megadrive", "Mega Drive/Genesis", genesis},
            {"segamd", "Mega Drive/Genesis", genesis},
            {"sms", "Master System", genesis},
            {"saturn", "Saturn", {u"beetle_saturn"_s, u"yabasanshiro"_s}},
            {"dc", "Dreamcast", {u"flycast"_s}},
        };
    }();
    return table;
}

// No name stands in two groups. Some, such as duckstation and pcsx2, are not candidates in the
// platform table and appear here just for their saves.
const QList<QStringList> &emulatorAliasGroups()
{
    static const QList<QStringList> groups{
        {u"snes9x"_s, u"snes9x_next"_s, u"bsnes"_s, u"bsnes_hd_beta"_s, u"mesen-s"_s},
        {u"nestopia"_s, u"fceumm"_s, u"mesen"_s},
        {u"gambatte"_s, u"mgba"_s, u"vba_next"_s, u"vbam"_s, u"tgbdual"_s},
        {u"mupen64plus_next"_s, u"mupen64plus_next_gles2"_s, u"mupen64plus_next_gles3"_s,
         u"parallel_n64"_s},
        {u"swanstation"_s, u"mednafen_psx_hw"_s, u"pcsx_rearmed"_s, u"duckstation"_s},
        {u"picodrive"_s, u"genesis_plus_gx"_s, u"genesis_plus_gx_wide"_s},
        {u"beetle_saturn"_s, u"yabasanshiro"_s, u"yabause"_s},
        {u"armsx2"_s, u"pcsx2"_s, u"lrps2"_s, u"play"_s},
        {u"flycast"_s, u"flycast_gles2"_s},
        {u"melonds"_s, u"desmume"_s, u"desmume2015"_s},
    };
    return groups;
}

// The patterns are wildcards in which "?" stands for one character, so "MemoryCard?.*.raw" fits
// "MemoryCardA.USA.raw".
const QHash<QString, QStringList> &bundleRules()
{
    static const QHash<QString, QStringList> rules{
        {u"dolphin"_s,
         {u"User/GC/*/Card ?/*.gci"_s, u"User/GC/MemoryCard?.*.raw"_s, u"User/GC/SRAM.raw"_s}},
        {u"armsx2"_s, {u"*.ps2"_s}},
    };
    return rules;
}

// Cores that have bundle rules, dolphin and armsx2, are not in this list.
const QStringList &frontendSramCores()
{
    static const QStringList cores{
        u"snes9x"_s, u"nestopia"_s, u"fceumm"_s,    u"mesen"_s,         u"gambatte"_s,
        u"mgba"_s,   u"vba_next"_s, u"picodrive"_s, u"beetle_saturn"_s, u"yabasanshiro"_s};
    return cores;
}

} // namespace Zarvo
