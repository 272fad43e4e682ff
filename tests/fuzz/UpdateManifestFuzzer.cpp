#include "romm/cores/UpdateManifest.h"

#include <cstdint>

// The maker's update feed, from a server that may be broken or hostile: no bytes may crash, hang
// or read as a usable offer without its build, file and digest, or with a negative size.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace Zarvo;
    const QByteArrayView body(reinterpret_cast<const char *>(data), qsizetype(size));
    const UpdateManifest manifest = UpdateManifest::read(body);
    if (manifest.size < 0)
        __builtin_trap();
    if (manifest.error.isEmpty()
        && (manifest.build.isEmpty() || manifest.file.isEmpty() || manifest.sha256.isEmpty()))
        __builtin_trap();
    return 0;
}
