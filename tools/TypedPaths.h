#pragma once

#include <string>

// Paths as the user typed them: byte strings, split and joined without asking the file system, so
// a name that is not UTF-8 stays as it was.

namespace render_tool
{
    struct PathParts
    {
        std::string folder;     // "." when the path names none
        std::string name;       // the file name
        std::string stem;       // the name up to its last dot
        std::string extension;  // from its last dot on ("." included), or empty
    };

    PathParts splitPath (const std::string& path);

    /** Whether the file name ends in this extension (given with its dot, in lower case), in any case. */
    bool hasExtension (const std::string& path, const char* extension);

    /** The path of a file named `name` inside `folder`. */
    std::string childOf (const std::string& folder, const std::string& name);
}
