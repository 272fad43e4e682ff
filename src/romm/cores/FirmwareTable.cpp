/*
 * Holds the firmware rows per core that FirmwareRegistry reads through firmwareTable().
 * buildTable() composes them with requirement(), sharing candidates between cores that look for
 * the same file. The hash is built on first use and stays unchanged afterwards, so references into
 * it remain valid.
 */
#include "romm/cores/FirmwareRegistry.h"

using namespace Qt::StringLiterals;

namespace Zarvo {

namespace {

// The gates default to empty, which means no limit. The id and description are read as Latin-1, so
// the literals must stay within that set.
FirmwareRequirement requirement(const char *id, const char *description, bool required,
                                QList<FirmwareCandidate> candidates,
                                QStringList onlyForExtensions = {},
                                QStringList onlyForPlatforms = {})
{
    FirmwareRequirement row;
    row.id = QString::fromLatin1(id);
    row.description = QString::fromLatin1(description);
    row.required = required;
    row.candidates = std::move(candidates);
    row.onlyForExtensions = std::move(onlyForExtensions);
    row.onlyForPlatforms = std::move(onlyForPlatforms);
    return row;
}

QHash<QString, QList<FirmwareRequirement>> buildTable()
{
    // Shared candidates keep path and checksum equal across cores. That matters because identify()
    // merges by exact install path: two spellings of one path would show up as two matches.
    const FirmwareCandidate scph5500{u"scph5500.bin"_s, u"8dd7d5296a650fac7319bce665a6a53c"_s};
    const FirmwareCandidate scph5501{u"scph5501.bin"_s, u"490f666e1afb15b7362b406ed1cea246"_s};
    const FirmwareCandidate scph5502{u"scph5502.bin"_s, u"32736f17079d0b2b7024407c39bd3050"_s};
    const FirmwareCandidate gb{u"gb_bios.bin"_s, u"32fbbd84168d3482956eb3c5051637f5"_s};
    const FirmwareCandidate gbc{u"gbc_bios.bin"_s, u"dbfce9db9deaa2567f6a84fde55f9680"_s};
    const FirmwareCandidate gba{u"gba_bios.bin"_s, u"a860e8c0b6d573d191e4ec7db1b1e4f6"_s};
    // Three cores use this same row. Its extension gate means a game with the extension "nes" asks
    // for nothing, while "fds" asks for disksys.rom.
    const auto fds = [] {
        return requirement("fds-bios", "Famicom Disk System BIOS", true,
                           {{u"disksys.rom"_s, u"ca30b50f880eb660a320674ed365ef7a"_s}}, {u"fds"_s});
    };

    // This row lists no candidates, so matchCandidate() can't find a file for it; it names a
    // directory instead, which is how directoryRequirements() picks it out and why identify()
    // skips it.
    FirmwareRequirement ps2 = requirement("ps2-bios", "PlayStation 2 BIOS", true, {});
    ps2.acceptAnyInto = u"pcsx2/bios"_s;

    // Candidates within a row are alternatives, and their order counts because matchCandidate()
    // returns the first hit. Where a row has both gates, both must pass: picodrive with "chd" on
    // "genesis" needs a BIOS, with "md" it does not. For mgba the slug "gbc" selects the gba and
    // gbc rows, and an empty slug selects the gb row as well. The firmware.bin candidate of
    // melonds has no checksum, so it can match by name only.
    return {
        {u"swanstation"_s,
         {requirement("psx-bios", "PlayStation BIOS", true,
                      {scph5500,
                       scph5501,
                       scph5502,
                       {u"psxonpsp660.bin"_s, u"c53ca5908936d412331790f4426c6c33"_s},
                       {u"ps1_rom.bin"_s, u"81bbe60ba7a3d1cea1d48c14cbcc647b"_s},
                       {u"scph1001.bin"_s, u"924e392ed05558ffdb115408c263dccf"_s}})}},
        {u"mednafen_psx_hw"_s,
         {requirement("psx-bios", "PlayStation BIOS", true, {scph5500, scph5501, scph5502})}},
        {u"armsx2"_s, {ps2}},
        {u"beetle_saturn"_s,
         {requirement("saturn-bios", "Saturn BIOS", true,
                      {{u"sega_101.bin"_s, u"85ec9ca47d8f6807718151cbcca8b964"_s},
                       {u"mpr-17933.bin"_s, u"3240872c70984b6cbfda1586cab68dbe"_s}})}},
        {u"yabasanshiro"_s,
         {requirement("saturn-bios", "Saturn BIOS", true,
                      {{u"saturn_bios.bin"_s, u"af5828fdff51384f99b3c4926be27762"_s}})}},
        {u"picodrive"_s,
         {requirement("megacd-bios", "Mega CD / Sega CD BIOS", true,
                      {{u"bios_CD_U.bin"_s, u"2efd74e3232ff260e371b99f84024f7f"_s},
                       {u"bios_CD_E.bin"_s, u"e66fa1dc5820d254611fdcdba0662372"_s},
                       {u"bios_CD_J.bin"_s, u"278a9397d192149e84e820ac621a8edd"_s}},
                      {u"cue"_s, u"chd"_s, u"iso"_s},
                      {u"genesis"_s, u"genesis-slash-megadrive"_s, u"segamd"_s})}},
        {u"flycast"_s,
         {requirement("dreamcast-bios", "Dreamcast boot ROM", false,
                      {{u"dc/dc_boot.bin"_s, u"e10c53c2f8b90bab96ead2d368858623"_s}})}},
        {u"melonds"_s,
         {requirement("nds-bios7", "Nintendo DS ARM7 BIOS", false,
                      {{u"bios7.bin"_s, u"df692a80a5b1bc90728bc3dfc76cd948"_s}}),
          requirement("nds-bios9", "Nintendo DS ARM9 BIOS", false,
                      {{u"bios9.bin"_s, u"a392174eb3e572fed6447e956bde4b25"_s}}),
          requirement("nds-firmware", "Nintendo DS firmware", false, {{u"firmware.bin"_s, {}}})}},
        {u"gambatte"_s,
         {requirement("gb-bios", "Game Boy boot ROM", false, {gb}),
          requirement("gbc-bios", "Game Boy Color boot ROM", false, {gbc})}},
        {u"mgba"_s,
         {requirement("gba-bios", "Game Boy Advance BIOS", false, {gba}),
          requirement("gb-bios", "Game Boy boot ROM", false, {gb}, {}, {u"gb"_s}),
          requirement("gbc-bios", "Game Boy Color boot ROM", false, {gbc}, {}, {u"gbc"_s})}},
        {u"vba_next"_s, {requirement("gba-bios", "Game Boy Advance BIOS", false, {gba})}},
        {u"nestopia"_s, {fds()}},
        {u"fceumm"_s, {fds()}},
        {u"mesen"_s, {fds()}},
    };
}

} // namespace

const QHash<QString, QList<FirmwareRequirement>> &firmwareTable()
{
    // Initialisation of a local static runs once even when several threads arrive together, and it
    // happens at the first call, so callers don't depend on the order in which globals are set up.
    static const QHash<QString, QList<FirmwareRequirement>> table = buildTable();
    return table;
}

} // namespace Zarvo
