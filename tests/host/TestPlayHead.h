#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// A host's transport for an instance, changed by the test between blocks.
// Threading contract: the test's thread writes it only between the blocks it runs.
struct TestPlayHead final : public juce::AudioPlayHead
{
    PositionInfo position;

    juce::Optional<PositionInfo> getPosition() const override { return position; }
};
