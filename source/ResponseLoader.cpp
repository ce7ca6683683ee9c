#include "ResponseLoader.h"

#include "dsp/ResponseResampler.h"

#include <thread>

ResponseLoader::ResponseLoader (double maximumSecondsToLoad)
    : maximumSeconds (maximumSecondsToLoad)
{
}

ResponseLoader::~ResponseLoader()
{
    thread.removeAllJobs (true, 10000);
}

juce::Result ResponseLoader::load (const juce::File& file)
{
    auto decoded = impulse_response_file::decode (file, maximumSeconds);
    const auto name = file.getFileName();

    if (decoded.refusal.isNotEmpty())
    {
        setRefusal (name + ": " + decoded.refusal);
        return juce::Result::fail (decoded.refusal);
    }

    {
        const std::scoped_lock lock (mutex);
        original = std::make_unique<impulse_response_file::Decoded> (std::move (decoded));
        publishLocked();
    }

    {
        const std::scoped_lock lock (statusMutex);
        status = { name, {} };
    }

    sendChangeMessage();
    return juce::Result::ok();
}

void ResponseLoader::loadInBackground (const juce::File& file)
{
    // The pick itself ends the last refusal's message.
    setRefusal ({});

    const auto pick = ++newestPick;

    // One thread takes the picks in order, so a slow file never overtakes a newer one.
    thread.addJob ([this, file, pick]
    {
        if (pick == newestPick.load())
            load (file);
    });
}

void ResponseLoader::setProcessingRate (double sampleRate)
{
    const std::scoped_lock lock (mutex);
    processingRate = sampleRate;

    if (original != nullptr && ! juce::approximatelyEqual (publishedRate, sampleRate))
        publishLocked();
}

void ResponseLoader::publishLocked()
{
    // Under the mutex, so one thread at a time publishes (the window's loader, or a preparation).
    // Before the first preparation the response goes over at its own rate; preparing brings it
    // to the processing rate, from the original.
    const auto rate = processingRate > 0.0 ? processingRate : original->sampleRate;
    handOver.publish ({ response_resampler::resample (original->audio, original->sampleRate, rate), rate });
    publishedRate = rate;
}

ResponseLoader::Status ResponseLoader::getStatus() const
{
    const std::scoped_lock lock (statusMutex);
    return status;
}

void ResponseLoader::setRefusal (const juce::String& refusal)
{
    {
        const std::scoped_lock lock (statusMutex);
        status.refusal = refusal;
    }

    sendChangeMessage();
}

void ResponseLoader::waitUntilIdle()
{
    while (thread.getNumJobs() > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}
