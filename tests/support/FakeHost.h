#pragma once

#include "processor/QuorvaneProcessor.h"

#include <cstdint>
#include <memory>

/*  Plays the part of a DAW for one QuorvaneProcessor: prepares it, feeds it
    blocks of a known signal and supplies its transport through a play head.

    Threading contract: one test thread does everything a host's host and audio
    threads would do, so preparing never overlaps a block.
*/
class FakeHost final
{
public:
    explicit FakeHost (double sampleRate = 48000.0, int blockSize = 480);
    ~FakeHost();

    QuorvaneProcessor& processor() { return *plugin; }
    BridgeServer& bridge() { return plugin->bridge; }
    bool waitForState (BridgeState wanted, int timeoutMs);
    int port();

    void prepare (double sampleRate, int blockSize);
    void setTransport (bool playing, double bpm, double ppq, double barStartPpq, int num, int den);

    // The reference signal of the tests, exact in float, by frame and channel.
    static float referenceSample (std::int64_t frame, int channel);
    // One block of the reference signal, continuing where the last one ended.
    void feedReference (int numFrames);
    void feedConstant (int numFrames, float value);
    std::int64_t referenceFramesFed() const noexcept { return framesFed; }

    // Destroys the processor as a host would; returns how long that took in ms.
    double destroyProcessor();

private:
    class PlayHead;

    void process (juce::AudioBuffer<float>& buffer);

    std::unique_ptr<PlayHead> playHead;
    std::unique_ptr<QuorvaneProcessor> plugin;
    std::int64_t framesFed = 0;
};
