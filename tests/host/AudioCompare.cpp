/*
 * Helpers for host tests: a seeded signal that holds values a hidden gain, clip or flush-to-zero
 * would alter, and a comparison that passes only when shapes match and every sample is the same
 * bit for bit.
 */
#include "AudioCompare.h"

#include <cstring>
#include <iterator>
#include <limits>

// The same seed always gives the same signal; channel 0 spans -1 to 1, and other channels are
// scaled by 1.75.
juce::AudioBuffer<float> makeTestSignal (int numChannels, int numSamples, juce::int64 seed)
{
    juce::AudioBuffer<float> signal (numChannels, numSamples);
    juce::Random random (seed);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* samples = signal.getWritePointer (ch);

        for (int i = 0; i < numSamples; ++i)
            samples[i] = (random.nextFloat() * 2.0f - 1.0f) * (ch == 0 ? 1.0f : 1.75f);

        // Values that an accidental gain stage, clip or flush-to-zero would change.
        const float specials[] = { std::numeric_limits<float>::denorm_min(), -0.0f, 3.5f, -7.25f };

        // Specials go at ch, ch+4, ch+8 and ch+12, offset per channel and negated on channels
        // after 0; with 6 samples, channel 1 gets only indices 1 and 5.
        for (int i = 0; i < (int) std::size (specials) && ch + 4 * i < numSamples; ++i)
            samples[ch + 4 * i] = specials[(size_t) i] * (ch == 0 ? 1.0f : -1.0f);
    }

    return signal;
}

::testing::AssertionResult bitIdentical (const juce::AudioBuffer<float>& expected,
                                         const juce::AudioBuffer<float>& actual)
{
    // Shapes are compared first, so the sample loop never reads past the shorter buffer.
    if (expected.getNumChannels() != actual.getNumChannels() || expected.getNumSamples() != actual.getNumSamples())
        return ::testing::AssertionFailure()
               << "shape " << actual.getNumChannels() << "x" << actual.getNumSamples() << ", expected "
               << expected.getNumChannels() << "x" << expected.getNumSamples();

    for (int ch = 0; ch < expected.getNumChannels(); ++ch)
    {
        const auto* e = expected.getReadPointer (ch);
        const auto* a = actual.getReadPointer (ch);

        for (int i = 0; i < expected.getNumSamples(); ++i)
        {
            // memcmp compares bits, so -0.0 against 0.0, or a denormal against a flushed zero,
            // fails where == would pass.
            if (std::memcmp (e + i, a + i, sizeof (float)) != 0)
                return ::testing::AssertionFailure()
                       << "channel " << ch << " sample " << i << " is " << a[i] << ", expected " << e[i];
        }
    }

    return ::testing::AssertionSuccess();
}
