/*
 * Makes the X server create the atom names JUCE's window code looks up, using a display connection
 * opened for this alone and closed straight after.
 */
#include "X11Atoms.h"

#include <X11/Xlib.h>

#include <iterator>

namespace x11_atoms
{
void createAtomsJuceExpects()
{
    // A function-local static runs its initialiser once, even when threads call at the same time;
    // if no display opens, done stays false and no later call retries.
    static const bool done = []
    {
        // The names JUCE 8.0.6's X11 code reads with XInternAtom (..., True).
        const char* names[] {
            "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
            "WM_STATE", "_NET_WM_USER_TIME", "_NET_ACTIVE_WINDOW", "_NET_WM_PID", "_NET_WM_WINDOW_TYPE",
            "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
            "_XEMBED", "_XEMBED_INFO",
        };

        auto* display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return false;

        Atom atoms[std::size (names)];
        // Passing False for only_if_exists creates every missing name; the returned atom values
        // are not needed.
        XInternAtoms (display, const_cast<char**> (names), (int) std::size (names), False, atoms);
        XCloseDisplay (display);
        return true;
    }();

    (void) done;
}
}
