#pragma once

#include "BridgeServerProbe.h"
#include "processor/QuorvaneProcessor.h"

#include <cmath>
#include <optional>

// A play head that answers with whatever position the test sets, or none.
struct FakePlayHead final : public juce::AudioPlayHead
{
    std::optional<PositionInfo> position;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (position)
            return *position;
        return {};
    }
};

// Sets a parameter through its host-facing (normalised) interface, as a host would.
inline void setParameter (QuorvaneProcessor& p, const juce::String& id, float plainValue)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

// A stereo (or mono) block with distinct, recognisable samples: left k -> 0.001 * (k + 1) + offset, right negated.
inline juce::AudioBuffer<float> makeBlock (int numChannels, int numFrames, float offset = 0.0f)
{
    juce::AudioBuffer<float> buffer (numChannels, numFrames);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int k = 0; k < numFrames; ++k)
            buffer.setSample (ch, k, (ch == 0 ? 1.0f : -1.0f) * (0.001f * (float) (k % 997 + 1) + offset));
    return buffer;
}

inline void process (QuorvaneProcessor& p, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}
