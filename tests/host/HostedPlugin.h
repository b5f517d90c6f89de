#pragma once

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace Steinberg::Vst
{
class IComponent;
}

/*  The built bundle as a DAW sees it: scanned and instantiated through JUCE's VST3
    hosting, never through the plug-in's own code.

    Threading contract: everything here runs on the message thread (the test program's
    main thread, which owns the ScopedJuceInitialiser_GUI). JUCE's VST3 hosting wants
    creation, state, layout and editor calls there; processBlock is called on the same
    thread and stands in for the host's audio thread, which is allowed because the two
    never overlap.
*/
class HostedPlugin final
{
public:
    // The bundle the build has just produced.
    static juce::File getBundle();

    // What a host's plug-in scan reports for the bundle (from its moduleinfo.json when
    // present, otherwise from the module's factory).
    static juce::OwnedArray<juce::PluginDescription> scan (const juce::File& bundle);

    // Null when the module cannot be loaded or the component refuses to initialise.
    static std::unique_ptr<juce::AudioPluginInstance> createInstance (const juce::PluginDescription& description);

    // The instance's VST3 component interface, as the host holds it.
    static Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& instance);

private:
    HostedPlugin() = delete;
};

//==============================================================================
/*  Runs audio through a prepared instance the way a host does: one reused block buffer,
    in place, input channels in and output channels out.

    Threading contract: message thread only (see HostedPlugin).
*/
class BlockRunner final
{
public:
    BlockRunner (juce::AudioPluginInstance& instanceToDrive, double sampleRate, int maxBlockSize);
    ~BlockRunner();

    // Processes the input in consecutive blocks whose sizes cycle through blockSizes
    // (each at most the prepared size) and returns what came out, channel for channel.
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input, const std::vector<int>& blockSizes);

    // One block of silence, so that queued parameter changes reach the processor.
    void settle();

private:
    juce::AudioPluginInstance& instance;
    int maxBlock;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BlockRunner)
};

//==============================================================================
/*  GoogleTest fixture: scans the bundle once per test program and hands out instances.

    Threading contract: message thread only (see HostedPlugin).
*/
class HostedPluginTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite();

    // The scanned description of the audio component, or null when the scan failed.
    static const juce::PluginDescription* getDescription();

    // Fails the current test (and returns null) when the instance cannot be made.
    std::unique_ptr<juce::AudioPluginInstance> createInstance();

private:
    static std::unique_ptr<juce::PluginDescription> description;
};
