#include "romm/cores/ArchiveExtractor.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cstdint>

using namespace Qt::StringLiterals;
using namespace Zarvo;

// Every reader meets the same bytes: whatever they are, nothing may land outside the folder.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QTemporaryDir work;
    QTemporaryFile input;
    if (!work.isValid() || !input.open())
        return 0;
    input.write(reinterpret_cast<const char *>(data), qint64(size));
    input.flush();

    const QString dest = work.filePath(u"inside/dest"_s);
    ArchiveExtractor::extractAll(input.fileName(), dest);
    ArchiveExtractor::listEntries(input.fileName(), 0);
    ArchiveExtractor::extractTarXz(input.fileName(), dest);
    ArchiveExtractor::extractTarZst(input.fileName(), dest);
    ArchiveExtractor::readTarInto(input, dest);

    const auto entries = [](const QString &folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    };
    if (entries(work.path()) != QStringList{u"inside"_s}
        || entries(work.filePath(u"inside"_s)) != QStringList{u"dest"_s})
        abort();
    return 0;
}
