#include "romm/saves/SaveBundle.h"
#include "support/ArchiveExtractor.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cstdint>

using namespace Qt::StringLiterals;
using namespace Zarvo;

// Every reader meets the same bytes: whatever they are, nothing may land outside the folder.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Each refusal and restore is logged, which would slow the search to the speed of the log.
    static const bool quiet = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return true;
    }();
    Q_UNUSED(quiet)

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
    ArchiveExtractor::extractFirstMatching(input.fileName(), u".so"_s, dest + u"/core.so"_s);
    // A save bundle comes from the server as well.
    QString error;
    SaveBundle::unpack(input.fileName(), dest, &error);
    (void)SaveBundle::serverHashOfZip(input.fileName());

    const auto entries = [](const QString &folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    };
    if (entries(work.path()) != QStringList{u"inside"_s}
        || entries(work.filePath(u"inside"_s)) != QStringList{u"dest"_s})
        abort();
    return 0;
}
