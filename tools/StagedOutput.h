#pragma once

#include "DescriptorStreams.h"
#include "InterruptCleanup.h"

#include <optional>
#include <string>

// An output is written to a hidden file beside it, `.NAME_tempXXXXXXXX.EXT`, and moved into place
// only once it is complete, so a failed or interrupted render leaves no partial file and an earlier
// file of that name as it was.

namespace render_tool
{
    class StagedOutput final
    {
    public:
        /** Creates the hidden file beside the output, readable by its owner alone while it is
            written, after removing any such file of the same output that a killed render left more
            than a minute ago. Throws RenderError with the system's reason. */
        StagedOutput (std::string output, bool overwrite);

        /** Removes the hidden file unless it was moved into place. */
        ~StagedOutput();

        /** The hidden file, open for reading and writing. */
        int descriptor() const { return file.get(); }

        /** Moves the hidden file into place. Without overwrite only while the output's name is still
            free: a file that appeared there during the render stays, and the render fails. With it,
            over a regular file only, whose permissions (and owner, where the user may set it) the
            output takes; a new output gets the usual permissions for a new file. Throws RenderError. */
        void commit();

    private:
        const std::string output, name;
        const bool overwrite;
        FileDescriptor folder, file;
        std::string hiddenName;
        std::optional<InterruptibleTemporary> removedOnInterrupt;
        bool committed = false;

        JUCE_DECLARE_NON_COPYABLE (StagedOutput)
    };
}
