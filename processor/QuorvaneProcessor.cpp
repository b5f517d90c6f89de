#include "processor/QuorvaneProcessor.h"

#include "editor/QuorvaneEditor.h"
#include "processor/StateChunk.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int minimumBufferFrames = 4096;
constexpr double gainRampSeconds = 0.05;

// One relaxed read-modify-write each, so that the editor's exchange against 0
// takes every block exactly once.
void atomicAdd (std::atomic<float>& target, float amount) noexcept
{
    auto current = target.load (std::memory_order_relaxed);
    while (!target.compare_exchange_weak (current, current + amount, std::memory_order_relaxed))
    {
    }
}

void atomicMax (std::atomic<float>& target, float candidate) noexcept
{
    auto current = target.load (std::memory_order_relaxed);
    while (current < candidate && !target.compare_exchange_weak (current, candidate, std::memory_order_relaxed))
    {
    }
}
} // namespace

//==============================================================================
QuorvaneProcessor::QuorvaneProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "QuorvaneSession", createParameterLayout())
{
    sendGainParam = apvts.getRawParameterValue ("sendGain");
    sendMuteParam = apvts.getRawParameterValue ("sendMute");

    // Set before the thread starts: starting it is the hand-off.
    bridge.hostName = juce::PluginHostType().getHostDescription();
    bridge.start();
}

QuorvaneProcessor::~QuorvaneProcessor()
{
    // The bridge thread must be gone before any member it could touch.
    bridge.stop();
}

juce::AudioProcessorValueTreeState::ParameterLayout QuorvaneProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    const auto gainAttributes = juce::AudioParameterFloatAttributes().withLabel ("dB");
    const juce::NormalisableRange<float> gainRange (-24.0f, 12.0f, 0.1f, 1.0f);

    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID{ "sendGain", 1 }, "Send gain", gainRange, 0.0f, gainAttributes));
    layout.add (std::make_unique<juce::AudioParameterBool> (
        juce::ParameterID{ "sendMute", 1 }, "Mute send", false, juce::AudioParameterBoolAttributes()));
    return layout;
}

//==============================================================================
const juce::String QuorvaneProcessor::getName() const { return "Quorvane Session"; }

void QuorvaneProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Sized here, never in the callback: a block that does not fit is skipped.
    interleaveBuffer.assign (2 * (size_t) std::max (maximumExpectedSamplesPerBlock, minimumBufferFrames), 0.0f);

    sendGainSmoothed.reset (sampleRate, gainRampSeconds);
    // A muted send starts silent: a ramp down from the gain would leak what the user muted.
    sendGainSmoothed.setCurrentAndTargetValue (
        sendMuteParam->load() > 0.5f ? 0.0f : juce::Decibels::decibelsToGain (sendGainParam->load()));
    barStartJudge.reset();
    preparedSampleRate = sampleRate;

    bridge.sampleRate.store (sampleRate);
}

void QuorvaneProcessor::releaseResources() {}

void QuorvaneProcessor::captureTransport (int numFrames) noexcept
{
    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            const auto signature = position->getTimeSignature();
            const auto hostBarStart = position->getPpqPositionOfLastBarStart();
            const auto bpm = position->getBpm().orFallback (0.0);

            BarStartJudge::Block block;
            block.ppq = position->getPpqPosition().orFallback (0.0);
            block.isPlaying = position->getIsPlaying();
            block.hasBarStart = hostBarStart.hasValue();
            block.barStart = hostBarStart.orFallback (0.0);
            block.num = signature.hasValue() ? signature->numerator : 4;
            block.den = signature.hasValue() ? signature->denominator : 4;
            block.span = preparedSampleRate > 0.0 ? numFrames * bpm / (60.0 * preparedSampleRate) : 0.0;

            const auto barStart = barStartJudge.judge (block);
            bridge.setTransport (block.isPlaying, bpm, block.ppq, block.num, block.den, barStart);
            return;
        }
    }

    // The bridge still learns that the host is calling.
    bridge.noteBlock();
}

void QuorvaneProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // The transport keeps following the host; the send, its ramp and the meter stand still.
    captureTransport (buffer.getNumSamples());
    juce::AudioProcessor::processBlockBypassed (buffer, midi);
}

void QuorvaneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numFrames = buffer.getNumSamples();
    const auto numIns = getTotalNumInputChannels();

    captureTransport (numFrames);

    const auto target = sendMuteParam->load() > 0.5f ? 0.0f : juce::Decibels::decibelsToGain (sendGainParam->load());
    sendGainSmoothed.setTargetValue (target);

    const auto fits = interleaveBuffer.size() >= 2 * (size_t) numFrames;

    if (!(bridge.clientConnected.load() && numIns > 0 && fits))
    {
        // Keeps the ramp in host time, as if the frames had been sent.
        sendGainSmoothed.skip (numFrames);
        return;
    }

    const auto* left = buffer.getReadPointer (0);
    const auto* right = buffer.getReadPointer (numIns >= 2 ? 1 : 0);
    auto* out = interleaveBuffer.data();

    float sumSquares = 0.0f;
    float peak = 0.0f;

    const auto sendFrame = [&] (int k, float g)
    {
        const auto l = g * left[k];
        const auto r = g * right[k];
        out[2 * k] = l;
        out[2 * k + 1] = r;
        peak = std::max (peak, std::max (std::abs (l), std::abs (r)));
        sumSquares += l * l + r * r;
    };

    // A local copy of the ramp stays in registers; the member would be reloaded after
    // every store into the buffer, which the compiler must assume may alias it.
    auto ramp = sendGainSmoothed;
    int k = 0;

    for (; k < numFrames && ramp.isSmoothing(); ++k)
        sendFrame (k, ramp.getNextValue());

    // Past the ramp's end every next value is its target.
    for (const auto g = ramp.getTargetValue(); k < numFrames; ++k)
        sendFrame (k, g);

    sendGainSmoothed = ramp;

    bridge.pushAudio (out, numFrames);

    // Counted whether or not the queue took the block.
    atomicAdd (meterSumSquares, sumSquares);
    meterSampleCount.fetch_add (2 * numFrames, std::memory_order_relaxed);
    atomicMax (meterPeak, peak);
}

double QuorvaneProcessor::getTailLengthSeconds() const { return 0.0; }
bool QuorvaneProcessor::acceptsMidi() const { return false; }
bool QuorvaneProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* QuorvaneProcessor::createEditor() { return new QuorvaneEditor (*this); }

bool QuorvaneProcessor::hasEditor() const { return true; }

int QuorvaneProcessor::getNumPrograms() { return 1; }
int QuorvaneProcessor::getCurrentProgram() { return 0; }
void QuorvaneProcessor::setCurrentProgram (int) {}
// The format's validator and some hosts reject a program without a name.
const juce::String QuorvaneProcessor::getProgramName (int) { return "Default"; }
void QuorvaneProcessor::changeProgramName (int, const juce::String&) {}

void QuorvaneProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    writeStateChunk (apvts.copyState(), destData);
}

void QuorvaneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = readStateXml (data, sizeInBytes);

    if (xml == nullptr || !xml->hasTagName (apvts.state.getType()))
        return;

    auto restored = juce::ValueTree::fromXml (*xml);

    if (repeatsAProperty (restored))
        return;

    juce::StringArray parameterIds;

    for (auto* param : getParameters())
    {
        auto* withId = dynamic_cast<juce::RangedAudioParameter*> (param);

        if (withId == nullptr)
            continue;

        const auto& id = withId->getParameterID();
        parameterIds.add (id);
        const juce::var current (withId->convertFrom0to1 (withId->getValue()));
        auto found = false;

        // The parameter tree connects a parameter to every child that names it.
        for (auto child : restored)
        {
            if (child.getProperty ("id").toString() != id)
                continue;

            found = true;

            // NaN or infinity would reach the host, the send and the next save; such
            // a value leaves the parameter as it was.
            if (const auto* value = child.getPropertyPointer ("value");
                value != nullptr && !std::isfinite ((double) *value))
                child.setProperty ("value", current, nullptr);
        }

        // A parameter the chunk does not mention keeps its value. The parameter tree
        // would otherwise give it a fresh child without a value, and so its default.
        if (!found)
            restored.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", current } }), nullptr);
    }

    // Each parameter's value text may be rewritten, by this restore or a later change.
    if (!saveReadsBack (restored, parameterIds))
        return;

    apvts.replaceState (restored);
}

bool QuorvaneProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new QuorvaneProcessor(); }
