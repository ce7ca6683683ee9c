#pragma once

namespace x11_atoms
{
    /** Makes sure the X server knows the atoms JUCE's window code looks up only if they exist and
        then uses unchecked. On a bare server (no window manager has created them) JUCE would send a
        property change naming atom 0, a BadAtom error that ends a host with no X error handler.
        Atoms live as long as the server, so this is done once, before JUCE opens its display.
        Any thread; does nothing without a display. */
    void createAtomsJuceExpects();
}
