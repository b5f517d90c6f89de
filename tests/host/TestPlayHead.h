#pragma once

#include "HostedPlugin.h"

// A host's transport for an instance, changed by the test between blocks.
// Threading contract: the test's thread writes it only between the blocks it runs.
struct TestPlayHead final : public juce::AudioPlayHead
{
    PositionInfo position;

    juce::Optional<PositionInfo> getPosition() const override { return position; }
};

/*  A hosted instance under a test's play head at 120 bpm in 4/4, run one block of
    silence at a time as a host runs it (by default 480 frames at 48 kHz); the play
    head is taken away again at the end.

    Threading contract: message thread only (see HostedPlugin).
*/
class PlayHeadRig final
{
public:
    static constexpr int blockFrames = 480; // 10 ms at 48 kHz, 0.02 quarter notes at 120 bpm

    PlayHeadRig (juce::AudioPluginInstance& instanceToDrive,
                 bool playing,
                 double sampleRate = 48000.0,
                 int framesPerBlock = blockFrames)
        : instance (instanceToDrive), runner (instance, sampleRate, framesPerBlock), input (2, framesPerBlock),
          frames (framesPerBlock)
    {
        head.position.setIsPlaying (playing);
        head.position.setBpm (120.0);
        head.position.setTimeSignature (juce::AudioPlayHead::TimeSignature{ 4, 4 });
        instance.setPlayHead (&head);
        input.clear();
    }

    ~PlayHeadRig() { instance.setPlayHead (nullptr); }

    void runBlock() { runner.run (input, { frames }); }

    TestPlayHead head;

private:
    juce::AudioPluginInstance& instance;
    BlockRunner runner;
    juce::AudioBuffer<float> input;
    int frames;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlayHeadRig)
};
