#include <fftw3.h>

// Compiled into each plug-in bundle only. A bundle carries its own static copy of FFTW, whose planner
// keeps its tables for the life of the module; a host that unloads the plug-in (after a scan, say)
// would lose them for good. They are freed as the module unloads: by then the host has destroyed
// every instance, and with them every FFTW plan.
namespace
{
    struct ReleaseFftwOnUnload
    {
        ~ReleaseFftwOnUnload() { fftwf_cleanup(); }
    };

    const ReleaseFftwOnUnload releaseFftwOnUnload;
}
