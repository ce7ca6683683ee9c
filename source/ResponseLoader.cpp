#include "ResponseLoader.h"

#include "dsp/ResponseResampler.h"

#include <mutex>
#include <thread>

namespace
{
    /** The response as it will play at a rate, or why it cannot: libsoxr failed, or what comes out
        is silent or not finite there (a click just above the trim's -80 dBFS can fall below it). */
    struct AtRate
    {
        ResponseLoader::Prepared prepared;
        juce::String refusal;
        bool stopped = false;
    };

    AtRate prepareAt (const impulse_response_file::Decoded& original, double rate, const impulse_response_file::ShouldStop& shouldStop)
    {
        // At its own rate the copy holds the very samples decoding checked.
        if (juce::approximatelyEqual (original.sampleRate, rate))
            return { { original.audio, rate }, {} };

        auto resampled = response_resampler::resample (original.audio, original.sampleRate, rate, shouldStop);
        const auto where = "once resampled to " + impulse_response_file::describeRate (rate);

        if (resampled.stopped)
            return { {}, {}, true };

        if (resampled.failure.isNotEmpty())
            return { {}, "cannot be resampled to " + impulse_response_file::describeRate (rate) + " (" + resampled.failure + ")" };

        const auto refusal = impulse_response_file::refusalOf (resampled.audio, where, shouldStop);

        if (shouldStop != nullptr && shouldStop())
            return { {}, {}, true };

        if (refusal.isNotEmpty())
            return { {}, refusal };

        return { { std::move (resampled.audio), rate }, {} };
    }
}

//==============================================================================
/** What the loader and its background jobs share; a job keeps it alive while it runs. */
struct ResponseLoader::Shared
{
    Shared (ResponseLoader& loader, double maximumSecondsToLoad) : maximumSeconds (maximumSecondsToLoad), owner (&loader) {}

    juce::Result load (const juce::File& file, juce::uint32 pick);
    void setProcessingRate (double sampleRate);

    bool isDropped (juce::uint32 pick) const noexcept { return closing.load() || pick != newestPick.load(); }
    juce::Result refuse (juce::uint32 pick, const juce::String& name, const juce::String& reason);
    void publishLocked (ResponseLoader::Prepared prepared);
    void setStatus (const std::function<void (Status&)>& change);
    void close();

    const double maximumSeconds;
    std::atomic<juce::uint32> newestPick { 0 };
    std::atomic<bool> closing { false };

    // Neither mutex is ever taken by the audio thread. The status has its own, so the window
    // never waits for a resampling.
    std::mutex mutex;                                                   // what follows, to the hand-over
    std::unique_ptr<const impulse_response_file::Decoded> original;     // at its own rate
    juce::String originalName;
    double processingRate = 0.0, publishedRate = 0.0;
    juce::uint32 rateChanges = 0;
    LatestRequest<ResponseLoader::Prepared> handOver;
    std::atomic<int> handOvers { 0 };

    mutable std::mutex statusMutex;
    Status status;

    // The loader, for its listeners, until it goes away.
    std::mutex ownerMutex;
    ResponseLoader* owner;
};

juce::Result ResponseLoader::Shared::load (const juce::File& file, juce::uint32 pick)
{
    const auto name = file.getFileName();
    const auto stop = [this, pick] { return isDropped (pick); };
    const auto dropped = juce::Result::fail ("dropped for a newer pick");
    auto decoded = impulse_response_file::decode (file, maximumSeconds, stop);

    if (decoded.stopped)
        return dropped;

    if (decoded.refusal.isNotEmpty())
        return refuse (pick, name, decoded.refusal);

    // Resampled without the lock, so a preparation is never held up by it; a rate that changes
    // meanwhile makes it start again at the new one.
    for (;;)
    {
        double rate;
        juce::uint32 rateChangesSeen;

        {
            const std::scoped_lock lock (mutex);
            // Before the first preparation the response goes over at its own rate.
            rate = processingRate > 0.0 ? processingRate : decoded.sampleRate;
            rateChangesSeen = rateChanges;
        }

        auto atRate = prepareAt (decoded, rate, stop);

        if (atRate.stopped)
            return dropped;

        if (atRate.refusal.isNotEmpty())
            return refuse (pick, name, atRate.refusal);

        const std::scoped_lock lock (mutex);

        // The newest pick wins here too: one that came while this was loading is the one to play.
        if (isDropped (pick))
            return dropped;

        if (rateChanges != rateChangesSeen)
            continue;

        original = std::make_unique<const impulse_response_file::Decoded> (std::move (decoded));
        originalName = name;
        publishLocked (std::move (atRate.prepared));
        setStatus ([&name] (Status& s) { s = { name, {} }; });
        return juce::Result::ok();
    }
}

juce::Result ResponseLoader::Shared::refuse (juce::uint32 pick, const juce::String& name, const juce::String& reason)
{
    // A dropped pick says nothing: the newer one will.
    if (! isDropped (pick))
        setStatus ([&] (Status& s) { s.refusal = name + ": " + reason; });

    return juce::Result::fail (reason);
}

void ResponseLoader::Shared::setProcessingRate (double sampleRate)
{
    const std::scoped_lock lock (mutex);

    if (! juce::approximatelyEqual (processingRate, sampleRate))
        ++rateChanges;

    processingRate = sampleRate;

    if (original == nullptr || juce::approximatelyEqual (publishedRate, sampleRate))
        return;

    // From the original, never from a copy at another rate. The host waits for this: it is
    // bounded by the longest response at the largest ratio (docs/performance.md).
    auto atRate = prepareAt (*original, sampleRate, {});
    publishedRate = sampleRate;

    if (atRate.refusal.isNotEmpty())
    {
        // What plays stays as it was; the window says why the response is not heard as it should be.
        setStatus ([this, &atRate] (Status& s) { s = { {}, originalName + ": " + atRate.refusal }; });
        return;
    }

    publishLocked (std::move (atRate.prepared));
    setStatus ([this] (Status& s) { s.playing = originalName; });
}

void ResponseLoader::Shared::publishLocked (ResponseLoader::Prepared prepared)
{
    // Under the mutex, so one thread at a time publishes (the window's loader, or a preparation).
    publishedRate = prepared.sampleRate;
    handOver.publish (std::move (prepared));
    ++handOvers;
}

void ResponseLoader::Shared::setStatus (const std::function<void (Status&)>& change)
{
    {
        const std::scoped_lock lock (statusMutex);
        change (status);
    }

    const std::scoped_lock lock (ownerMutex);

    if (owner != nullptr)
        owner->sendChangeMessage();
}

void ResponseLoader::Shared::close()
{
    closing = true;
    const std::scoped_lock lock (ownerMutex);
    owner = nullptr;
}

//==============================================================================
ResponseLoader::ResponseLoader (double maximumSecondsToLoad)
    : shared (std::make_shared<Shared> (*this, maximumSecondsToLoad))
{
}

ResponseLoader::~ResponseLoader()
{
    // The running job stops at its next chunk; one blocked in the operating system (a hung network
    // mount) is waited for up to the limit, and owns what it touches should it outlive this.
    shared->close();
    thread.removeAllJobs (true, 10000);
}

juce::Result ResponseLoader::load (const juce::File& file)
{
    return shared->load (file, ++shared->newestPick);
}

void ResponseLoader::loadInBackground (const juce::File& file)
{
    // The pick itself ends the last refusal's message.
    shared->setStatus ([] (Status& s) { s.refusal = {}; });

    // One thread takes the picks in order, and every pick but the newest stops where it is.
    thread.addJob ([job = shared, file, pick = ++shared->newestPick]
    {
        if (! job->isDropped (pick))
            job->load (file, pick);
    });
}

void ResponseLoader::setProcessingRate (double sampleRate)
{
    shared->setProcessingRate (sampleRate);
}

ResponseLoader::Prepared* ResponseLoader::takeNewest() noexcept
{
    return shared->handOver.takeNewest();
}

ResponseLoader::Status ResponseLoader::getStatus() const
{
    const std::scoped_lock lock (shared->statusMutex);
    return shared->status;
}

int ResponseLoader::getNumHandOvers() const noexcept
{
    return shared->handOvers.load();
}

bool ResponseLoader::isLoading() const
{
    return thread.getNumJobs() > 0;
}

void ResponseLoader::waitUntilIdle()
{
    while (isLoading())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}
