#pragma once

#include "ProcessorTestSupport.h"

#include <vector>

/*  The audio callback as the real-time checks drive it: a prepared processor whose
    play head gives a playing 3/4 position, a block of each kind the callback meets
    (ordinary, longer than the processor's buffer, empty) and a sink to drain the
    queue into, as the session would. The checks differ only in how they watch the
    callback: counting wrappers, or RealtimeSanitizer.

    Threading contract: the test thread plays host, audio thread and consumer; the
    processor's bridge thread runs, and no client reaches it unless a test makes one.
*/
class AudioCallbackRig final
{
public:
    static constexpr int blockSize = 512;
    // Longer than the buffer the processor was prepared for.
    static constexpr int longBlockSize = 5000;

    AudioCallbackRig()
    {
        position.setIsPlaying (true);
        position.setBpm (120.0);
        position.setPpqPosition (8.0);
        position.setTimeSignature (juce::AudioPlayHead::TimeSignature{ 3, 4 });
        head.position = position;

        processor.prepareToPlay (48000.0, blockSize);
        processor.setPlayHead (&head);
    }

    ~AudioCallbackRig() { processor.setPlayHead (nullptr); }

    // Reads everything the queue holds into the sink; returns how many samples that was.
    int drain()
    {
        const auto ready = processor.bridge.getReadySamples();
        processor.bridge.readSamples (sink.data(), ready);
        return ready;
    }

    // Calls back once for each position a bypassing host gives, with the play head
    // set to it: a consistent host's bar starts, then a host that gives the position
    // itself as the bar start, and every 100th block none. Afterwards the play head
    // gives the rig's position again.
    template <typename Callback>
    void forEachBypassedPosition (Callback&& callback)
    {
        for (int i = 0; i < bypassedBlocks; ++i)
        {
            if (i % 100 == 99)
            {
                head.position.reset();
            }
            else
            {
                auto moving = position;
                moving.setPpqPosition (0.25 * i);
                moving.setPpqPositionOfLastBarStart (i < 100 ? 3.0 * (i / 12) : 0.25 * i);
                head.position = moving;
            }

            callback();
        }

        head.position = position;
    }

    static constexpr int bypassedBlocks = 300;

    QuorvaneProcessor processor;
    FakePlayHead head;
    juce::AudioPlayHead::PositionInfo position;
    juce::AudioBuffer<float> block = makeBlock (2, blockSize);
    juce::AudioBuffer<float> longBlock = makeBlock (2, longBlockSize);
    juce::AudioBuffer<float> empty{ 2, 0 };
    juce::MidiBuffer midi;
    std::vector<float> sink = std::vector<float> ((size_t) BridgeServer::queueCapacity);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioCallbackRig)
};
