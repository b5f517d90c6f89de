/*
 * Implements FakeHost. The constructor makes the processor, gives it a PlayHead whose position
 * setTransport fills in, and prepares it. feedReference and feedConstant build stereo buffers and
 * pass them through processBlock with an empty MIDI buffer. The reference signal is a pure
 * function of frame and channel, and framesFed carries the frame index across calls, so
 * consecutive blocks continue one signal. Bridge queries go through BridgeServerProbe.
 */
#include "FakeHost.h"

#include "BridgeServerProbe.h"

#include <cmath>

class FakeHost::PlayHead final : public juce::AudioPlayHead
{
public:
    //==============================================================================
    // juce::AudioPlayHead
    juce::Optional<PositionInfo> getPosition() const override { return position; }

    // Written only by setTransport; getPosition hands back whatever it last wrote.
    PositionInfo position;
};

FakeHost::FakeHost (double sampleRate, int blockSize)
    : playHead (std::make_unique<PlayHead>()), plugin (std::make_unique<QuorvaneProcessor>())
{
    // playHead is declared before plugin, so it is destroyed after the processor that points to
    // it.
    plugin->setPlayHead (playHead.get());
    prepare (sampleRate, blockSize);
}

FakeHost::~FakeHost()
{
    // destroyProcessor leaves plugin null, so a test that already destroyed it is not destroyed
    // twice.
    if (plugin != nullptr)
        destroyProcessor();
}

bool FakeHost::waitForState (BridgeState wanted, int timeoutMs)
{
    return BridgeServerProbe::waitForState (bridge(), wanted, timeoutMs);
}

int FakeHost::port() { return BridgeServerProbe::port (bridge()); }

void FakeHost::prepare (double sampleRate, int blockSize)
{
    // The rate and block size are set on the processor before prepareToPlay, as a host sets them.
    plugin->setRateAndBufferSizeDetails (sampleRate, blockSize);
    plugin->prepareToPlay (sampleRate, blockSize);
}

void FakeHost::setTransport (bool playing, double bpm, double ppq, double barStartPpq, int num, int den)
{
    auto& position = playHead->position;
    position.setIsPlaying (playing);
    position.setBpm (bpm);
    position.setPpqPosition (ppq);
    position.setPpqPositionOfLastBarStart (barStartPpq);
    position.setTimeSignature (juce::AudioPlayHead::TimeSignature{ num, den });
}

float FakeHost::referenceSample (std::int64_t frame, int channel)
{
    // A sine on the left and a sawtooth on the right: both channels distinct and
    // every frame different from its neighbours, so a lost or swapped frame shows.
    if (channel == 0)
        return 0.5f * std::sin (0.0577f * (float) (frame % 10007));

    // The sawtooth repeats every 97 frames: frame 0 gives -0.25, frame 48 gives 0 and frame 96
    // gives 0.25.
    return 0.25f * ((float) (frame % 97) / 48.0f - 1.0f);
}

void FakeHost::feedReference (int numFrames)
{
    juce::AudioBuffer<float> buffer (2, numFrames);

    for (int k = 0; k < numFrames; ++k)
        for (int channel = 0; channel < 2; ++channel)
            buffer.setSample (channel, k, referenceSample (framesFed + k, channel));

    // The buffer was filled from the old count, so the next call starts at the frame after this
    // block's last one.
    framesFed += numFrames;
    process (buffer);
}

void FakeHost::feedConstant (int numFrames, float value)
{
    juce::AudioBuffer<float> buffer (2, numFrames);

    for (int channel = 0; channel < 2; ++channel)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), value, numFrames);

    process (buffer);
}

void FakeHost::process (juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    plugin->processBlock (buffer, midi);
}

double FakeHost::destroyProcessor()
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    // The timing covers the processor's whole destructor, including any wait it makes for its own
    // threads to end.
    plugin.reset();
    return juce::Time::getMillisecondCounterHiRes() - start;
}
