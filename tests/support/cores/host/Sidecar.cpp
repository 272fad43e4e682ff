// A library that a test core links against and that sits beside it, out of the loader's sight.
extern "C" __attribute__((visibility("default"))) int host_sidecar_answer()
{
    return 42;
}
