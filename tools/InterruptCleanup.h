#pragma once

#include <juce_core/juce_core.h>

#include <string>

// A render writes its output to a temporary file beside it and renames that into place once it is
// complete. When the tool is interrupted (Ctrl-C, SIGTERM, SIGHUP), the temporary files of renders
// still running are removed before the tool ends as the signal would end it, so an interrupted
// render leaves neither a half-written output nor a stray temporary file.

namespace render_tool
{
    /** Installs the signal handlers; main calls it once, before any render starts. */
    void removeTemporariesOnInterrupt();

    /** Marks a temporary file for removal on an interrupt for as long as it lives. Create it before
        the file is created and keep it until the file has been renamed or deleted. */
    class InterruptibleTemporary final
    {
    public:
        explicit InterruptibleTemporary (const std::string& temporaryPath);
        ~InterruptibleTemporary();

    private:
        int slot = -1;

        JUCE_DECLARE_NON_COPYABLE (InterruptibleTemporary)
    };
}
