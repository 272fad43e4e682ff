#include "romm/offline/OfflineRequest.h"
#include "support/Paths.h"

#include <cstdint>

using namespace Qt::StringLiterals;

// Request heads come from any local process: parsing one may refuse it, never crash or hang, and
// a path it accepts that walks out of its folder must be seen as such.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace Zarvo;
    const QByteArrayView head(reinterpret_cast<const char *>(data), qsizetype(size));
    const OfflineRequest request = parseOfflineRequest(head);
    // The router judges what follows the root's "/".
    if (request.valid && request.path.split(u'/').contains(u".."_s)
        && isSafeRelativePath(QStringView(request.path).sliced(1)))
        __builtin_trap();
    return 0;
}
