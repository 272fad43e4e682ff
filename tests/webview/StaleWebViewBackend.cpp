// A web view backend's library from another build of Zarvo: its interface number is not this
// build's, so the controller must not call into it.

#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int zarvoWebViewBackendInterface()
{
    return 0;
}

extern "C" __attribute__((visibility("default"))) void *zarvoCreateWebViewBackend(const void *)
{
    std::abort();
}
