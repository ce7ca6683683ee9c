#pragma once

#include "ImpulseResponseFile.h"
#include "LatestRequest.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

/** Takes a picked response file to the audio thread. The file is opened once, checked, decoded,
    brought to the processing rate, checked again as it will play, and refused or accepted there and
    then (on the loader's own thread when the window asks); the decoded original is kept, and the
    audio thread is handed a copy at the processing rate, made again from the original when that
    rate changes. So nothing reopens the file later, and a file deleted or replaced after the pick
    cannot change what plays.

    A pick is read and resampled in chunks of a few milliseconds, and stops between two of them
    once a newer pick or the loader's destruction makes it pointless: the newest pick wins, and
    destroying the loader waits for one chunk at most. The background job owns what it touches, so
    nothing it does can reach a destroyed loader.

    It also keeps, in memory only, the name of the response it holds and the last refusal, and tells
    its listeners (on the message thread) when either changes. */
class ResponseLoader final : public juce::ChangeBroadcaster
{
public:
    /** The response as the convolution takes it, at the processing rate. */
    struct Prepared
    {
        juce::AudioBuffer<float> audio;
        double sampleRate = 0.0;
    };

    struct Status
    {
        juce::String playing;     // the accepted file's name, empty until one is
        juce::String refusal;     // the last refused pick's name and reason, until the next pick
    };

    /** Responses are cut at this length, at the file's own rate. */
    explicit ResponseLoader (double maximumSeconds);
    ~ResponseLoader() override;

    /** Loads the file on the calling thread: accepted, or failed with the reason (which the status
        then gives after the file's name). A pick still loading in the background is dropped. Any
        thread but the audio thread. */
    juce::Result load (const juce::File& file);

    /** The same on the loader's thread; returns at once. A pick still loading is dropped: only the
        newest is handed over. */
    void loadInBackground (const juce::File& file);

    /** The rate the audio thread processes at. A response already held is handed over again,
        resampled from its original. While no block runs. */
    void setProcessingRate (double sampleRate);

    /** The newest response handed over since the last call, or null; its buffer may be moved from.
        Audio thread; wait-free, and frees nothing. */
    Prepared* takeNewest() noexcept;

    Status getStatus() const;

    /** How many responses have been handed towards the audio thread, at every rate: what a test
        counts to see that a dropped pick never was. */
    int getNumHandOvers() const noexcept;

    /** True while a background load is pending or running. */
    bool isLoading() const;

    /** Waits until no background load is pending or running. Not the audio thread. */
    void waitUntilIdle();

private:
    struct Shared;
    const std::shared_ptr<Shared> shared;
    juce::ThreadPool thread { juce::ThreadPoolOptions {}.withThreadName ("Response loader").withNumberOfThreads (1) };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResponseLoader)
};
