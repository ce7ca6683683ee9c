#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <utility>

// JUCE's file streams open a juce::File, whose path is a UTF-8 string; a file name the user typed
// may hold any bytes. quelmira-render opens its files by their bytes and hands JUCE these streams.

namespace render_tool
{
    /** The system's reason for errno's value, "Permission denied". */
    std::string systemReason (int errorNumber);

    /** A descriptor that closes itself. */
    class FileDescriptor final
    {
    public:
        FileDescriptor() = default;
        explicit FileDescriptor (int fd) : descriptor (fd) {}
        FileDescriptor (FileDescriptor&& other) noexcept : descriptor (std::exchange (other.descriptor, -1)) {}
        FileDescriptor& operator= (FileDescriptor&& other) noexcept;
        ~FileDescriptor();

        int get() const { return descriptor; }

        /** The same file under a path JUCE can take, whatever bytes its name holds. */
        juce::File asJuceFile() const { return juce::File ("/proc/self/fd/" + juce::String (descriptor)); }

    private:
        int descriptor = -1;

        JUCE_DECLARE_NON_COPYABLE (FileDescriptor)
    };

    /** Reads a file through a descriptor it owns and closes. */
    class DescriptorInputStream final : public juce::InputStream
    {
    public:
        explicit DescriptorInputStream (int fileDescriptor);
        ~DescriptorInputStream() override;

        juce::int64 getTotalLength() override;
        bool isExhausted() override;
        int read (void* destBuffer, int maxBytesToRead) override;
        juce::int64 getPosition() override;
        bool setPosition (juce::int64 newPosition) override;

    private:
        const int descriptor;
        juce::int64 position = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DescriptorInputStream)
    };

    /** Writes a file through a descriptor it owns and closes, without a buffer of its own (JUCE's
        writers hand over a block at a time), and keeps the reason of the first failure. */
    class DescriptorOutputStream final : public juce::OutputStream
    {
    public:
        explicit DescriptorOutputStream (int fileDescriptor);
        ~DescriptorOutputStream() override;

        void flush() override {}
        bool setPosition (juce::int64 newPosition) override;
        juce::int64 getPosition() override;
        bool write (const void* dataToWrite, size_t numberOfBytes) override;

        /** Why a write failed ("No space left on device"), or empty. */
        const std::string& failure() const { return firstFailure; }

    private:
        const int descriptor;
        juce::int64 position = 0;
        std::string firstFailure;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DescriptorOutputStream)
    };
}
