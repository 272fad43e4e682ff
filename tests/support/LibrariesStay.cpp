// LeakSanitizer looks at exit, after the graphics drivers and the cores have been unloaded: their
// blocks then have no module to name or suppress, and the pointers their globals held are no
// longer scanned, so each one's start-up allocations look lost. Test programs built for it
// therefore keep every library loaded until they exit.
extern "C" int dlclose(void *)
{
    return 0;
}
