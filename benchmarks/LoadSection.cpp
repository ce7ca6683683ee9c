#include "AudioFileIO.h"
#include "Candidates.h"

#include <malloc.h>

#include <chrono>

// What loading a response costs: the time until it is active, and the instance's memory.
namespace bench
{
namespace
{
    struct LoadFigures
    {
        double loadToActiveMs = 0.0;
        double peakMemoryMiB = 0.0;   // resident-set high-water growth, load transients included
        double heapInUseMiB = 0.0;    // heap held by the instance once the response is active
    };

    double statusKiB (const char* field)
    {
        const auto lines = juce::StringArray::fromLines (juce::File ("/proc/self/status").loadFileAsString());

        for (const auto& line : lines)
            if (line.startsWith (field))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue();

        return 0.0;
    }

    double heapInUseBytes()
    {
        const auto info = mallinfo2();
        return (double) (info.uordblks + info.hblkhd);
    }

    /** One instance at 48 kHz / 512, a 6 s stereo response from a WAV file, in a process of its
        own, so the high-water mark belongs to this instance: from the load request until the
        response is installed (decoding, resampling and building the engine, on the thread that
        prepares). */
    LoadFigures measureLoad()
    {
        constexpr int blockSize = 512;
        const juce::TemporaryFile file (".wav");

        if (! audio_file_io::write (file.getFile(), syntheticResponse (6.0), sampleRate))
            fail ("cannot write " + file.getFile().getFullPathName());

        const auto& responseFile = file.getFile();
        const auto residentBefore = statusKiB ("VmRSS");
        const auto heapBefore = heapInUseBytes();

        const auto start = std::chrono::steady_clock::now();
        const auto processor = loadedProcessor (responseFile, blockSize);
        const auto loadMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();

        return { loadMs,
                 (statusKiB ("VmHWM") - residentBefore) / 1024.0,
                 (heapInUseBytes() - heapBefore) / (1024.0 * 1024.0) };
    }
}

int measureLoadHere()
{
    const auto load = measureLoad();
    std::cout << "load_ms=" << load.loadToActiveMs << " heap_mib=" << load.heapInUseMiB
              << " peak_mib=" << load.peakMemoryMiB << std::endl;
    return 0;
}

void runLoad (const Options&, const juce::File& self, std::ostringstream& table, juce::DynamicObject& root)
{
    juce::ChildProcess child;

    if (! child.start (juce::StringArray { self.getFullPathName(), "--measure-load" }, juce::ChildProcess::wantStdOut))
        fail ("cannot start the load measurement");

    const auto tokens = juce::StringArray::fromTokens (child.readAllProcessOutput().trim(), " ", "");

    if (child.getExitCode() != 0 || tokens.size() != 3)
        fail ("the load measurement failed");

    const auto value = [&] (int i) { return tokens[i].fromFirstOccurrenceOf ("=", false, false).getDoubleValue(); };
    const LoadFigures load { value (0), value (2), value (1) };

    table << "\nLoading a 6 s stereo WAV response until it is active: " << fixed (load.loadToActiveMs, 1) << " ms. "
          << "One instance with it: " << fixed (load.heapInUseMiB, 1) << " MiB of heap once active, "
          << fixed (load.peakMemoryMiB, 1) << " MiB peak resident growth while loading.\n";

    root.setProperty ("load_to_active_ms", load.loadToActiveMs);
    root.setProperty ("instance_heap_mib", load.heapInUseMiB);
    root.setProperty ("instance_peak_resident_growth_mib", load.peakMemoryMiB);
}
}
