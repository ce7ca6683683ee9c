#include "StagedOutput.h"

#include "DescriptorStreams.h"
#include "ImpulseResponseFile.h"
#include "RenderError.h"
#include "TypedPaths.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace render_tool
{
namespace
{
    constexpr auto hiddenMarker = "_temp";
    constexpr int hexDigits = 8;
    constexpr int staleAfterSeconds = 60;

    /** Whether a name in the folder is one this tool gives the output's hidden file: its prefix,
        one to eight hexadecimal digits (earlier versions wrote fewer), its extension. */
    bool isHiddenNameOf (const std::string& candidate, const PathParts& parts)
    {
        const auto prefix = "." + parts.stem + hiddenMarker;

        if (candidate.size() <= prefix.size() + parts.extension.size() || candidate.compare (0, prefix.size(), prefix) != 0
            || candidate.compare (candidate.size() - parts.extension.size(), parts.extension.size(), parts.extension) != 0)
            return false;

        const auto digits = candidate.substr (prefix.size(), candidate.size() - prefix.size() - parts.extension.size());
        return digits.size() <= (size_t) hexDigits && digits.find_first_not_of ("0123456789abcdef") == std::string::npos;
    }

    /** A render killed by SIGKILL or a power cut leaves its hidden file behind: those of this
        output, older than a minute (a render in progress keeps writing to its own) and ours. */
    void removeStaleHiddenFiles (int folder, const PathParts& parts)
    {
        const auto listing = ::dup (folder);
        DIR* directory = listing >= 0 ? ::fdopendir (listing) : nullptr;

        if (directory == nullptr)
        {
            if (listing >= 0)
                ::close (listing);

            return;
        }

        const auto now = std::time (nullptr);

        while (const auto* entry = ::readdir (directory))
        {
            struct stat status {};

            if (isHiddenNameOf (entry->d_name, parts) && ::fstatat (folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISREG (status.st_mode) && status.st_uid == ::geteuid() && now - status.st_mtime > staleAfterSeconds)
                ::unlinkat (folder, entry->d_name, 0);
        }

        ::closedir (directory);
    }

    /** What a new file gets: all read and write bits the process's umask leaves. */
    mode_t newFileMode()
    {
        // Read, not set: umask() would change it for every thread while it is read.
        std::ifstream status ("/proc/self/status");
        std::string line;

        while (std::getline (status, line))
            if (line.rfind ("Umask:", 0) == 0)
                return (mode_t) (0666 & ~std::stoul (line.substr (6), nullptr, 8));

        return 0644;
    }

    bool lacksNoReplaceRename (int error)
    {
        return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
    }
}

StagedOutput::StagedOutput (std::string o, bool overwriteExisting)
    : output (std::move (o)), name (splitPath (output).name), overwrite (overwriteExisting)
{
    const auto parts = splitPath (output);
    folder = FileDescriptor (::open (parts.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    if (folder.get() < 0)
        throw RenderError { "output " + output + ": its folder cannot be opened: " + systemReason (errno) };

    removeStaleHiddenFiles (folder.get(), parts);

    std::random_device random;

    for (int attempt = 0; attempt < 100 && file.get() < 0; ++attempt)
    {
        char digits[hexDigits + 1] {};
        std::snprintf (digits, sizeof (digits), "%08x", (unsigned int) random());
        hiddenName = "." + parts.stem + hiddenMarker + digits + parts.extension;

        // Registered before it exists, so an interrupt never leaves it behind.
        removedOnInterrupt.emplace (childOf (parts.folder, hiddenName));
        file = FileDescriptor (::openat (folder.get(), hiddenName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));

        if (file.get() < 0 && errno != EEXIST)
        {
            const auto reason = systemReason (errno);
            removedOnInterrupt.reset();
            throw RenderError { "output " + output + ": cannot be written: " + reason };
        }
    }

    if (file.get() < 0)
        throw RenderError { "output " + output + ": cannot be written: no free name for its hidden file" };
}

StagedOutput::~StagedOutput()
{
    if (! committed && file.get() >= 0)
        ::unlinkat (folder.get(), hiddenName.c_str(), 0);
}

void StagedOutput::commit()
{
    const auto prefix = "output " + output + ": ";
    auto mode = newFileMode();

    if (overwrite)
    {
        struct stat existing {};

        if (::fstatat (folder.get(), name.c_str(), &existing, 0) == 0)
        {
            if (! S_ISREG (existing.st_mode))
                throw RenderError { prefix + text (impulse_response_file::describe (impulse_response_file::kindOf (existing.st_mode)))
                                    + "; --overwrite replaces regular files only" };

            // The owner first: changing it clears the set-user and set-group bits.
            if (::fchown (file.get(), existing.st_uid, existing.st_gid) != 0)
                (void) ::fchown (file.get(), (uid_t) -1, existing.st_gid);

            mode = existing.st_mode & 07777;
        }
    }

    if (::fchmod (file.get(), mode) != 0)
        throw RenderError { prefix + "its permissions cannot be set: " + systemReason (errno) };

    if (overwrite)
    {
        if (::renameat (folder.get(), hiddenName.c_str(), folder.get(), name.c_str()) != 0)
            throw RenderError { prefix + "cannot be replaced: " + systemReason (errno) };
    }
    else if (::renameat2 (folder.get(), hiddenName.c_str(), folder.get(), name.c_str(), RENAME_NOREPLACE) != 0)
    {
        // A file system without the flag still refuses a hard link over an existing name.
        auto error = errno;

        if (lacksNoReplaceRename (error))
            error = ::linkat (folder.get(), hiddenName.c_str(), folder.get(), name.c_str(), 0) == 0 ? 0 : errno;

        if (error == EEXIST)
            throw RenderError { prefix + "appeared during the render; not replaced" };

        if (error != 0)
            throw RenderError { prefix + "cannot be moved into place: " + systemReason (error) };

        ::unlinkat (folder.get(), hiddenName.c_str(), 0);
    }

    committed = true;
    removedOnInterrupt.reset();
}
}
