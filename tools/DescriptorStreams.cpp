/*
 * Gives JUCE input and output streams over raw POSIX descriptors, and a move-only owner that
 * closes the descriptor it holds. Both streams keep their own position and read or write there
 * with pread and pwrite, so the descriptor's shared file offset is neither used nor moved. Each
 * stream closes the descriptor it was given when it is destroyed. The output stream keeps the
 * system's reason for its first failed write.
 */
#include "DescriptorStreams.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace render_tool
{
std::string systemReason (int errorNumber)
{
    return std::strerror (errorNumber);
}

FileDescriptor& FileDescriptor::operator= (FileDescriptor&& other) noexcept
{
    if (this != &other)
    {
        if (descriptor >= 0)
            ::close (descriptor);

        // The source is left at -1, so its destructor closes nothing.
        descriptor = std::exchange (other.descriptor, -1);
    }

    return *this;
}

FileDescriptor::~FileDescriptor()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

//==============================================================================
DescriptorInputStream::DescriptorInputStream (int fileDescriptor) : descriptor (fileDescriptor) {}

DescriptorInputStream::~DescriptorInputStream()
{
    ::close (descriptor);
}

juce::int64 DescriptorInputStream::getTotalLength()
{
    struct stat status {};
    // When fstat fails this is -1, and isExhausted then reports true for any position, since every
    // position is at least 0.
    return fstat (descriptor, &status) == 0 ? (juce::int64) status.st_size : -1;
}

bool DescriptorInputStream::isExhausted()
{
    return position >= getTotalLength();
}

int DescriptorInputStream::read (void* destBuffer, int maxBytesToRead)
{
    auto* destination = static_cast<char*> (destBuffer);
    auto done = 0;

    while (done < maxBytesToRead)
    {
        // Reads at position + done, so a short read resumes where the last one ended.
        const auto got = ::pread (descriptor, destination + done, (size_t) (maxBytesToRead - done), (off_t) (position + done));

        if (got < 0 && errno == EINTR)
            continue;

        // A return of 0 means end of file; the partial count is returned.
        if (got <= 0)
            break;

        done += (int) got;
    }

    position += done;
    return done;
}

juce::int64 DescriptorInputStream::getPosition()
{
    return position;
}

bool DescriptorInputStream::setPosition (juce::int64 newPosition)
{
    // Negative positions become 0; one past the end is accepted and later reads return 0.
    position = juce::jmax ((juce::int64) 0, newPosition);
    return true;
}

//==============================================================================
DescriptorOutputStream::DescriptorOutputStream (int fileDescriptor) : descriptor (fileDescriptor) {}

DescriptorOutputStream::~DescriptorOutputStream()
{
    ::close (descriptor);
}

bool DescriptorOutputStream::setPosition (juce::int64 newPosition)
{
    position = juce::jmax ((juce::int64) 0, newPosition);
    return true;
}

juce::int64 DescriptorOutputStream::getPosition()
{
    return position;
}

bool DescriptorOutputStream::write (const void* dataToWrite, size_t numberOfBytes)
{
    const auto* source = static_cast<const char*> (dataToWrite);
    size_t done = 0;

    while (done < numberOfBytes)
    {
        const auto written = ::pwrite (descriptor, source + done, numberOfBytes - done, (off_t) position + (off_t) done);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
        {
            if (firstFailure.empty())
                firstFailure = systemReason (written < 0 ? errno : ENOSPC);

            // The bytes that did land still advance the position.
            position += (juce::int64) done;
            return false;
        }

        done += (size_t) written;
    }

    position += (juce::int64) done;
    return true;
}
}
