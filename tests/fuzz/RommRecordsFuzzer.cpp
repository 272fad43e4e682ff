#include "romm/client/RommRecords.h"

#include <QJsonDocument>

#include <cstdint>

// Every reader of the server's JSON, on the same bytes: none may crash, hang or keep an entry
// without a usable id.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace Zarvo;
    const QByteArrayView json(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    for (const RommPlatform &p : parsePlatformList(json, &error)) {
        if (p.id < 0)
            __builtin_trap();
        for (const RommFirmware &f : p.firmware) {
            if (f.id < 0)
                __builtin_trap();
        }
    }
    for (const RommSave &s : parseSaveList(json, &error)) {
        if (s.id < 0)
            __builtin_trap();
    }
    for (const RommCollection &c : parseCollectionList(json, &error)) {
        if (c.id < 0 && c.stringId.isEmpty())
            __builtin_trap();
    }
    const RommRomPage page = parseRomPage(json, &error);
    for (const RommRom &r : page.items) {
        if (r.id < 0 || r.name.isEmpty())
            __builtin_trap();
    }
    const QJsonObject o = QJsonDocument::fromJson(json.toByteArray()).object();
    parseUser(o, &error);
    parseRom(o, &error);
    return 0;
}
