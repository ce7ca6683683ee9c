/*
 * Splits and joins slash-separated paths purely as strings: the folder, name, stem and extension,
 * a case-blind extension test, and joining a folder to a name.
 */
#include "TypedPaths.h"

#include <cctype>

namespace render_tool
{
PathParts splitPath (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    const auto name = path.substr (slash == std::string::npos ? 0 : slash + 1);
    // Without a dot, substr (0, npos) makes the stem the whole name.
    const auto dot = name.find_last_of ('.');

    // "a.wav" gets folder ".", and "/a.wav" gets "/" rather than an empty folder.
    return { slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr (0, slash),
             name,
             name.substr (0, dot),
             dot == std::string::npos ? std::string() : name.substr (dot) };
}

bool hasExtension (const std::string& path, const char* extension)
{
    auto lowerCase = splitPath (path).extension;

    for (auto& c : lowerCase)
        c = (char) std::tolower ((unsigned char) c);

    return lowerCase == extension;
}

std::string childOf (const std::string& folder, const std::string& name)
{
    // An empty folder yields the bare name, and a trailing slash is not doubled.
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}
}
