/*
 * Checks that the hosted plug-in offers one stereo bus each way, accepts only matching mono or
 * stereo layouts, and returns its input bit for bit: across sample rates and block sizes, in mono,
 * and with bypass switched on and off. Each test takes a fresh instance from the HostedPluginTest
 * fixture, prepares it through a BlockRunner, feeds it makeTestSignal in the listed block sizes
 * and compares the result with bitIdentical. The bypass test also reads the plug-in's own saved
 * state through WrapperChunk, so the host's parameter and the plug-in's view are checked together.
 */
#include "AudioCompare.h"
#include "HostedPlugin.h"
#include "WrapperChunk.h"

namespace
{
// Builds a layout with exactly one input and one output bus, the only shape these tests ask about.
juce::AudioProcessor::BusesLayout makeLayout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}

// Reads bypass from the state the plug-in saves, not from the host's parameter, by taking the
// component state out of the chunk and reading its "Bypass" private property.
bool wrapperSaysBypassed (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);

    const auto component = WrapperChunk::componentStateOf (state);

    // No component state in the chunk reads as active, so a bypassed case then fails instead of
    // passing silently.
    if (!component.has_value())
        return false;

    return (bool) WrapperChunk::parse (*component).privateData.getProperty ("Bypass", false);
}
} // namespace

//==============================================================================
using HostLayouts = HostedPluginTest;

TEST_F (HostLayouts, DefaultIsOneStereoBusEachWay)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    ASSERT_EQ (instance->getBusCount (true), 1);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (instance->getMainBusNumOutputChannels(), 2);
    EXPECT_EQ (instance->getBusesLayout(),
               makeLayout (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo()));
}

TEST_F (HostLayouts, OnlyEqualMonoOrStereoBusesAreAccepted)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    using Set = juce::AudioChannelSet;

    struct Case
    {
        const char* name;
        Set in, out;
        bool accepted;
    };

    const std::vector<Case> cases{
        { "stereo to stereo", Set::stereo(), Set::stereo(), true },
        { "mono to mono", Set::mono(), Set::mono(), true },
        { "mono to stereo", Set::mono(), Set::stereo(), false },
        { "stereo to mono", Set::stereo(), Set::mono(), false },
        { "5.1 to 5.1", Set::create5point1(), Set::create5point1(), false },
        { "stereo to 5.1", Set::stereo(), Set::create5point1(), false },
        { "LCR to LCR", Set::createLCR(), Set::createLCR(), false },
        { "quadraphonic to quadraphonic", Set::quadraphonic(), Set::quadraphonic(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Only a query: the instance was created stereo and must stay so whatever the answer.
        EXPECT_EQ (instance->checkBusesLayoutSupported (makeLayout (c.in, c.out)), c.accepted);
        // Asking must not change what the instance runs with.
        EXPECT_EQ (instance->getMainBusNumInputChannels(), 2);
    }
}

//==============================================================================
using HostAudio = HostedPluginTest;

TEST_F (HostAudio, StereoPassesBitExactAtEveryBlockSize)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    struct Case
    {
        double sampleRate;
        int maxBlock;
        std::vector<int> blocks;
    };

    // Re-preparing one instance, as hosts do on a rate or buffer change; blocks shorter
    // than the prepared size and odd sizes come from hosts that split at automation.
    const std::vector<Case> cases{
        { 44100.0, 64, { 64, 1, 63, 17 } },
        { 48000.0, 512, { 512, 480, 1, 511 } },
        { 48000.0, 4096, { 4096, 4095, 2048 } },
        { 96000.0, 8192, { 8192, 333 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.sampleRate) + " Hz, prepared for " + juce::String (c.maxBlock));

        // A new runner per case re-prepares the same instance at that case's rate and largest
        // block.
        BlockRunner runner (*instance, c.sampleRate, c.maxBlock);
        // The seed is the prepared size, so every case feeds different samples, here 3 * 64 + 101
        // = 293 for the first.
        const auto input = makeTestSignal (2, 3 * c.maxBlock + 101, c.maxBlock);
        EXPECT_TRUE (bitIdentical (input, runner.run (input, c.blocks)));
    }
}

TEST_F (HostAudio, MonoLayoutPassesBitExact)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    // Set before the runner prepares the instance, so it is prepared for one channel each way.
    ASSERT_TRUE (instance->setBusesLayout (makeLayout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono())));
    ASSERT_EQ (instance->getTotalNumInputChannels(), 1);
    ASSERT_EQ (instance->getTotalNumOutputChannels(), 1);

    BlockRunner runner (*instance, 48000.0, 256);
    const auto input = makeTestSignal (1, 2000, 7);
    EXPECT_TRUE (bitIdentical (input, runner.run (input, { 256, 100, 1 })));
}

TEST_F (HostAudio, BypassedPassesAudioBitExact)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    BlockRunner runner (*instance, 48000.0, 512);
    const auto input = makeTestSignal (2, 4000, 11);

    // On, off, then on again covers both directions of the switch, and a bypass that only takes
    // hold the first time shows.
    for (const auto on : { true, false, true })
    {
        SCOPED_TRACE (on ? "bypassed" : "active");
        // The parameter takes its normalised value, 1 for bypassed and 0 for active.
        bypass->setValueNotifyingHost (on ? 1.0f : 0.0f);

        EXPECT_TRUE (bitIdentical (input, runner.run (input, { 512, 300 })));
        // The plug-in itself must have seen the switch, or the pass-through proves nothing.
        EXPECT_EQ (wrapperSaysBypassed (*instance), on);
    }
}
