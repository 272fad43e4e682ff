#include "romm/cores/CoreDownloader.h"

#include <QFileInfo>
#include <QTemporaryFile>

#include <cstdint>

using namespace Zarvo;

// A hostile library may claim any offsets: the rewrite must stay inside the file and keep its size.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Each refusal is logged, which would slow the search to the speed of the log.
    static const bool quiet = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return true;
    }();
    Q_UNUSED(quiet)

    QTemporaryFile library;
    if (!library.open())
        return 0;
    library.write(reinterpret_cast<const char *>(data), qint64(size));
    library.close();
    CoreDownloader::patchRunpathToOrigin(library.fileName());
    if (QFileInfo(library.fileName()).size() != qint64(size))
        abort();
    return 0;
}
