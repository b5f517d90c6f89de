/*
 * Checks what a host saves of the instance, split apart by WrapperChunk: the processor's XML line,
 * the wrapper's private tree with the bypass flag, and that restoring either the whole chunk or
 * the processor's part alone brings values back. Each test creates its own instance and settles it
 * through BlockRunner after every change before reading state.
 */
#include "HostedPlugin.h"
#include "WrapperChunk.h"

namespace
{
// The exact XML the processor writes, space after the declaration included; any reordering or
// reformatting fails the comparisons.
const juce::String defaultText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QuorvaneSession>"
                                 "<PARAM id=\"sendGain\" value=\"0.0\"/><PARAM id=\"sendMute\" value=\"0.0\"/>"
                                 "</QuorvaneSession>";

const juce::String changedText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QuorvaneSession>"
                                 "<PARAM id=\"sendGain\" value=\"-6.0\"/><PARAM id=\"sendMute\" value=\"1.0\"/>"
                                 "</QuorvaneSession>";

// Folds a missing component chunk into the same problem field parse uses, so each test checks one
// string.
WrapperChunk componentChunkOf (const juce::MemoryBlock& hostState)
{
    if (const auto component = WrapperChunk::componentStateOf (hostState))
        return WrapperChunk::parse (*component);

    WrapperChunk missing;
    missing.problem = "no component state";
    return missing;
}

void restore (juce::AudioPluginInstance& instance, const juce::MemoryBlock& hostState)
{
    instance.setStateInformation (hostState.getData(), (int) hostState.getSize());
}

juce::String shownValue (juce::AudioPluginInstance& instance, int index)
{
    auto* p = instance.getParameters()[index];
    // The text shown for the current normalised value, up to 64 characters, as a host would
    // display it.
    return p->getText (p->getValue(), 64);
}
} // namespace

using HostState = HostedPluginTest;

TEST_F (HostState, ChunkIsTheProcessorsPartThenTheWrappersBlock)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    const auto chunk = componentChunkOf (WrapperChunk::saveHostState (*instance));
    ASSERT_EQ (chunk.problem, "");

    EXPECT_EQ (chunk.xmlText, defaultText);
    // 151 is the 8-byte header, the text and its zero byte, so defaultText is 142 bytes.
    EXPECT_EQ (chunk.processorPart.getSize(), 151u);

    EXPECT_TRUE (chunk.privateData.hasType ("JUCEPrivateData"));
    // The private tree holds only the Bypass property; another property or child would change the
    // layout the wrapper writes.
    EXPECT_EQ (chunk.privateData.getNumProperties(), 1);
    EXPECT_EQ (chunk.privateData.getNumChildren(), 0);
    EXPECT_TRUE (chunk.privateData.hasProperty ("Bypass"));
    EXPECT_FALSE ((bool) chunk.privateData.getProperty ("Bypass"));
}

TEST_F (HostState, RestoringAChunkBringsBackItsParameters)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    BlockRunner runner (*instance, 48000.0, 256);

    const auto defaults = WrapperChunk::saveHostState (*instance);

    const auto& params = instance->getParameters();
    params[0]->setValueNotifyingHost (0.5f); // -6 dB
    params[1]->setValueNotifyingHost (1.0f);
    runner.settle();

    const auto changed = WrapperChunk::saveHostState (*instance);
    const auto changedChunk = componentChunkOf (changed);
    ASSERT_EQ (changedChunk.problem, "");
    EXPECT_EQ (changedChunk.xmlText, changedText);
    // One more than 151: "-6.0" is a byte longer than "0.0", while "1.0" and "0.0" are equally
    // long.
    EXPECT_EQ (changedChunk.processorPart.getSize(), 152u);

    struct Case
    {
        const char* name;
        // A reference to defaults or changed, which outlive the loop.
        const juce::MemoryBlock& state;
        float gain, mute;
        juce::String gainText, muteText, savedText;
    };

    // Back and forth, so that neither direction can pass by leaving values alone.
    const std::vector<Case> cases{
        { "defaults", defaults, 2.0f / 3.0f, 0.0f, "0.0", "Off", defaultText },
        { "changed", changed, 0.5f, 1.0f, "-6.0", "On", changedText },
        { "defaults again", defaults, 2.0f / 3.0f, 0.0f, "0.0", "Off", defaultText },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        restore (*instance, c.state);
        runner.settle();

        EXPECT_NEAR (params[0]->getValue(), c.gain, 1.0e-6f);
        EXPECT_NEAR (params[1]->getValue(), c.mute, 1.0e-6f);
        EXPECT_EQ (shownValue (*instance, 0), c.gainText);
        EXPECT_EQ (shownValue (*instance, 1), c.muteText);
        // Saving again after each restore must give the same text, so state survives a full round
        // trip.
        EXPECT_EQ (componentChunkOf (WrapperChunk::saveHostState (*instance)).xmlText, c.savedText);
    }
}

TEST_F (HostState, ChunkWithoutTheWrappersBlockRestoresAllTheSame)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    BlockRunner runner (*instance, 48000.0, 256);

    const auto& params = instance->getParameters();
    params[0]->setValueNotifyingHost (0.5f);
    params[1]->setValueNotifyingHost (1.0f);
    runner.settle();

    const auto saved = WrapperChunk::saveHostState (*instance);
    const auto chunk = componentChunkOf (saved);
    ASSERT_EQ (chunk.problem, "");

    params[0]->setValueNotifyingHost (1.0f);
    params[1]->setValueNotifyingHost (0.0f);
    runner.settle();
    // Confirms the values really moved away from the saved ones before restoring.
    ASSERT_EQ (shownValue (*instance, 0), "12.0");

    // Only the processor's bytes, as an older wrapper or another host would hand them over.
    restore (*instance, WrapperChunk::withComponentState (saved, chunk.processorPart));
    runner.settle();

    EXPECT_EQ (shownValue (*instance, 0), "-6.0");
    EXPECT_EQ (shownValue (*instance, 1), "On");
}

TEST_F (HostState, BypassTravelsInTheWrappersBlock)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    BlockRunner runner (*instance, 48000.0, 256);

    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    bypass->setValueNotifyingHost (1.0f);
    runner.settle();
    const auto bypassed = WrapperChunk::saveHostState (*instance);
    EXPECT_TRUE ((bool) componentChunkOf (bypassed).privateData.getProperty ("Bypass"));

    bypass->setValueNotifyingHost (0.0f);
    runner.settle();
    const auto active = WrapperChunk::saveHostState (*instance);
    // Default true, so a chunk lacking the Bypass property fails this check instead of passing.
    EXPECT_FALSE ((bool) componentChunkOf (active).privateData.getProperty ("Bypass", true));

    restore (*instance, bypassed);
    runner.settle();
    EXPECT_EQ (bypass->getValue(), 1.0f);

    restore (*instance, active);
    runner.settle();
    EXPECT_EQ (bypass->getValue(), 0.0f);
}
