/*
 * Hosts the built VST3 bundle through JUCE's VST3 format: finding the bundle from the build's
 * macro, scanning it, creating instances and reaching their component interface. BlockRunner
 * prepares an instance when built and releases it when destroyed, and in between feeds audio
 * through one reused buffer. The fixture caches one scanned description across the program and
 * hands out instances from it.
 */
#include "HostedPlugin.h"

#include <algorithm>

#ifndef QUORVANE_VST3_BUNDLE
#error "QUORVANE_VST3_BUNDLE must name the built bundle"
#endif

juce::File HostedPlugin::getBundle() { return juce::File (QUORVANE_VST3_BUNDLE); }

juce::OwnedArray<juce::PluginDescription> HostedPlugin::scan (const juce::File& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    // found stays empty when the bundle gives no types.
    format.findAllTypesForFile (found, bundle.getFullPathName());
    return found;
}

std::unique_ptr<juce::AudioPluginInstance> HostedPlugin::createInstance (const juce::PluginDescription& description)
{
    juce::VST3PluginFormat format;
    juce::String error;
    // The error text is dropped; failure shows only as null. BlockRunner re-prepares the instance
    // with its own rate and size.
    return format.createInstanceFromDescription (description, 48000.0, 512, error);
}

Steinberg::Vst::IComponent* HostedPlugin::componentOf (juce::AudioPluginInstance& instance)
{
    struct Visitor final : public juce::ExtensionsVisitor
    {
        // Called only for VST3 instances; for any other kind, component stays null.
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    };

    Visitor visitor;
    instance.getExtensions (visitor);
    return visitor.component;
}

//==============================================================================
BlockRunner::BlockRunner (juce::AudioPluginInstance& instanceToDrive, double sampleRate, int maxBlockSize)
    : instance (instanceToDrive), maxBlock (maxBlockSize)
{
    instance.setRateAndBufferSizeDetails (sampleRate, maxBlockSize);
    instance.prepareToPlay (sampleRate, maxBlockSize);

    // Processing is in place, so the block needs as many channels as the wider side.
    const auto channels = std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    block.setSize (channels, maxBlockSize);
}

BlockRunner::~BlockRunner() { instance.releaseResources(); }

juce::AudioBuffer<float> BlockRunner::run (const juce::AudioBuffer<float>& input, const std::vector<int>& blockSizes)
{
    const auto numSamples = input.getNumSamples();
    const auto ins = std::min (input.getNumChannels(), instance.getTotalNumInputChannels());
    const auto outs = instance.getTotalNumOutputChannels();

    juce::AudioBuffer<float> output (outs, numSamples);
    output.clear();

    if (blockSizes.empty())
        return output;

    size_t next = 0;

    // Bounded by the input's length: every pass consumes at least one sample.
    for (int start = 0; start < numSamples;)
    {
        // Sizes cycle and are clamped to 1..maxBlock, so {100, 0} with maxBlock 256 runs 100, 1,
        // 100, … and every pass moves on.
        const auto wanted = juce::jlimit (1, maxBlock, blockSizes[next++ % blockSizes.size()]);
        // The last block is cut to what is left of the input.
        const auto n = std::min (wanted, numSamples - start);

        // avoidReallocating keeps the prepared storage, since n never exceeds maxBlock.
        block.setSize (block.getNumChannels(), n, false, false, true);
        // Cleared so channels without input are silent, not the last block's output.
        block.clear();

        for (int ch = 0; ch < ins; ++ch)
            block.copyFrom (ch, 0, input, ch, start, n);

        instance.processBlock (block, midi);
        // Cleared so nothing the processor wrote is fed back to it next block.
        midi.clear();

        for (int ch = 0; ch < outs; ++ch)
            output.copyFrom (ch, start, block, ch, 0, n);

        start += n;
    }

    return output;
}

void BlockRunner::settle()
{
    block.setSize (block.getNumChannels(), std::min (maxBlock, 64), false, false, true);
    block.clear();
    instance.processBlock (block, midi);
    midi.clear();
}

//==============================================================================
std::unique_ptr<juce::PluginDescription> HostedPluginTest::description;

void HostedPluginTest::SetUpTestSuite()
{
    // The description is static, so the scan runs only once per program, however many suites use
    // it.
    if (description != nullptr)
        return;

    const auto found = HostedPlugin::scan (HostedPlugin::getBundle());

    // Any other count leaves description null, and every createInstance call then fails its test.
    if (found.size() == 1)
        description = std::make_unique<juce::PluginDescription> (*found.getFirst());
}

const juce::PluginDescription* HostedPluginTest::getDescription() { return description.get(); }

std::unique_ptr<juce::AudioPluginInstance> HostedPluginTest::createInstance()
{
    if (description == nullptr)
    {
        ADD_FAILURE() << "the scan of " << HostedPlugin::getBundle().getFullPathName()
                      << " did not give exactly one plug-in";
        return nullptr;
    }

    auto instance = HostedPlugin::createInstance (*description);

    if (instance == nullptr)
        ADD_FAILURE() << "the bundle's component could not be created";

    return instance;
}
