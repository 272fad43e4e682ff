#pragma once

#include "romm/client/RommClient.h"
#include "romm/client/RommRequest.h"
#include "romm/content/RomCache.h"

#include <QFile>
#include <QPointer>

#include <memory>

namespace Zarvo {

struct RomCache::Private
{
    QString cacheDirectory;
    qint64 maxBytes = RomCache::kDefaultMaxBytes;
    QPointer<RommClient> client;
    RommRom rom;
    QStringList coreExtensions;
    QPointer<RommRequest> request;
    /// Covers still being fetched: one per game downloaded while the covers before it were.
    QList<QPointer<RommRequest>> coverRequests;
    std::unique_ptr<QFile> partFile;
    bool busy = false;
    qint64 resumeOffset = 0;
    qint64 pinnedRomId = -1;
};

} // namespace Zarvo
