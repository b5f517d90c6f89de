#pragma once

#include "bridge/BridgeServer.h"
#include "processor/BarStartJudge.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

/*  The plug-in's audio processor: passes the host's audio through untouched and,
    while a browser client is in session, hands a gain-scaled interleaved stereo
    copy of it to the bridge.

    Threading contract:
    - host thread: construction, destruction, prepareToPlay, state save/restore,
      bus-layout queries (never concurrently with processBlock for prepareToPlay).
    - audio thread: processBlock and processBlockBypassed; they never lock,
      allocate or wait.
    - message thread: createEditor; the editor reads apvts, bridge and the three
      meter accumulators.
    The meter accumulators are written by the audio thread with relaxed
    read-modify-writes and taken by the editor with exchanges against 0.
*/
class QuorvaneProcessor final : public juce::AudioProcessor
{
public:
    QuorvaneProcessor();
    ~QuorvaneProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    //==============================================================================
    // juce::AudioProcessor
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    juce::AudioProcessorValueTreeState apvts;
    BridgeServer bridge;

    // Audio thread adds (relaxed RMW); the editor's timer takes each with exchange(0).
    std::atomic<float> meterSumSquares{ 0.0f };
    std::atomic<float> meterPeak{ 0.0f };
    std::atomic<int> meterSampleCount{ 0 };

private:
    // Raw parameter values owned by apvts; written by whichever thread changes a
    // parameter, loaded by the audio thread.
    std::atomic<float>* sendGainParam = nullptr;
    std::atomic<float>* sendMuteParam = nullptr;

    // Audio thread (and prepareToPlay, which never overlaps it).
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> sendGainSmoothed{ 1.0f };
    std::vector<float> interleaveBuffer;
    BarStartJudge barStartJudge;
    double preparedSampleRate = 0.0;

    // Audio thread: hands the host's transport for a block of numFrames to the bridge.
    void captureTransport (int numFrames) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorvaneProcessor)
};
