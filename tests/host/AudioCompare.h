#pragma once

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

// Deterministic audio with distinct channels, values beyond full scale, negative zero
// and a denormal, so that any arithmetic on the host's audio or a channel swap shows.
juce::AudioBuffer<float> makeTestSignal (int numChannels, int numSamples, juce::int64 seed);

// Bit-for-bit equality of two buffers, naming the first differing sample.
::testing::AssertionResult bitIdentical (const juce::AudioBuffer<float>& expected,
                                         const juce::AudioBuffer<float>& actual);
