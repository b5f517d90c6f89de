/*
 * Checks the three parameters a hosted instance exposes: send gain, mute, then the wrapper's
 * bypass. It covers names, labels, host ids, defaults, step counts, text in both directions, and
 * the 0.1 dB grid kept in saved state. The cases pin gain at -24 dB for 0, 12 dB for 1 and -6 dB
 * for 0.5, a 36 dB span. savedProcessorText pulls the processor XML out of the host state through
 * WrapperChunk, so a failing check can print it.
 */
#include "HostedPlugin.h"
#include "WrapperChunk.h"

namespace
{
// The VST3 id a host stores automation under; the wrapper derives it from the string
// id (the wrapper's default, Studio One compatible form).
juce::String hostIdFor (const juce::String& parameterId)
{
    // The integer id becomes its decimal text, so it compares as a string with getParameterID
    // below.
    return juce::String (juce::VST3ClientExtensions::convertJuceParameterId (parameterId, true));
}

// The wrapper's bypass keeps the fixed id 'byps'.
const juce::String bypassHostId = juce::String (0x62797073u);

juce::String savedProcessorText (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);

    const auto component = WrapperChunk::componentStateOf (state);

    if (!component.has_value())
        return "<no component state>";

    const auto chunk = WrapperChunk::parse (*component);
    // A parse problem is returned in place of the XML, so substring checks on the result fail and
    // their message shows why.
    return chunk.problem.isEmpty() ? chunk.xmlText : chunk.problem;
}
} // namespace

using HostParameters = HostedPluginTest;

TEST_F (HostParameters, HostSeesSendGainMuteThenTheWrappersBypass)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    struct Expected
    {
        juce::String name, label, hostId;
        float defaultValue;
        juce::String defaultText;
        int numSteps;
    };

    // JUCE's default step count, which a host reads as continuous.
    const auto continuous = juce::AudioProcessor::getDefaultNumParameterSteps();

    const std::vector<Expected> expected{
        // Continuous to the host; the plug-in snaps to its 0.1 dB grid itself.
        { "Send gain", "dB", hostIdFor ("sendGain"), 2.0f / 3.0f, "0.0", continuous },
        { "Mute send", "", hostIdFor ("sendMute"), 0.0f, "Off", 2 },
        { "Bypass", "", bypassHostId, 0.0f, "Off", 2 },
    };

    const auto& params = instance->getParameters();
    // Stops before the loop can index past a shorter parameter list.
    ASSERT_EQ (params.size(), (int) expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (expected[i].name);
        auto* p = params[(int) i];
        EXPECT_EQ (p->getName (64), expected[i].name);
        EXPECT_EQ (p->getLabel(), expected[i].label);
        // Host ids live on the hosted parameter type, so a parameter that is not one fails here
        // before its id is read.
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        ASSERT_NE (hosted, nullptr);
        EXPECT_EQ (hosted->getParameterID(), expected[i].hostId);
        EXPECT_NEAR (p->getDefaultValue(), expected[i].defaultValue, 1.0e-6f);
        EXPECT_NEAR (p->getValue(), expected[i].defaultValue, 1.0e-6f);
        EXPECT_EQ (p->getText (p->getDefaultValue(), 64), expected[i].defaultText);
        EXPECT_EQ (p->getNumSteps(), expected[i].numSteps);
        EXPECT_TRUE (p->isAutomatable());
    }

    // The bypass the wrapper reports must be the very object listed third, not a separate
    // parameter.
    EXPECT_EQ (instance->getBypassParameter(), params[2]);
}

TEST_F (HostParameters, ValuesReadAsTheHostShowsThem)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    struct Case
    {
        int index;
        float value;
        juce::String text;
    };

    // Worked example: 0.5 + 0.32/36 gives -24 + 18.32 = -5.68 dB, shown rounded to one decimal as
    // -5.7.
    const std::vector<Case> cases{
        { 0, 0.0f, "-24.0" }, { 0, 1.0f, "12.0" }, { 0, 0.5f, "-6.0" }, { 0, 0.5f + 0.32f / 36.0f, "-5.7" },
        { 1, 0.0f, "Off" },   { 1, 1.0f, "On" },
    };

    const auto& params = instance->getParameters();
    ASSERT_GE (params.size(), 2);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.index) + " at " + juce::String (c.value));
        EXPECT_EQ (params[c.index]->getText (c.value, 64), c.text);
    }
}

TEST_F (HostParameters, TypedTextIsLimitedToTheRange)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    struct Case
    {
        int index;
        juce::String typed;
        juce::String shown;
    };

    // Out-of-range text is clamped, so 20 shows as 12.0 and -30 as -24.0. For mute, nonzero
    // numbers and yes or true in any case read as On, and unrecognised words read as Off.
    const std::vector<Case> cases{
        { 0, "20", "12.0" }, { 0, "-30", "-24.0" }, { 0, "-6", "-6.0" },   { 0, "3.3", "3.3" }, { 1, "on", "On" },
        { 1, "YES", "On" },  { 1, "true", "On" },   { 1, "off", "Off" },   { 1, "No", "Off" },  { 1, "false", "Off" },
        { 1, "7", "On" },    { 1, "0", "Off" },     { 1, "maybe", "Off" },
    };

    const auto& params = instance->getParameters();
    ASSERT_GE (params.size(), 2);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        auto* p = params[c.index];
        // Typed text goes through the normalised value and back, so the check sees the text a host
        // would display afterwards.
        EXPECT_EQ (p->getText (p->getValueForText (c.typed), 64), c.shown);
    }
}

TEST_F (HostParameters, HostValuesLandOnTheTenthDecibelGrid)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    BlockRunner runner (*instance, 48000.0, 256);

    struct Case
    {
        float normalised; // between two grid points
        juce::String saved;
    };

    // These land at -6.04, 11.96 and -23.96 dB, and each must be saved at its nearest 0.1 dB
    // point.
    const std::vector<Case> cases{
        { 17.96f / 36.0f, "-6.0" },
        { 35.96f / 36.0f, "12.0" },
        { 0.04f / 36.0f, "-24.0" },
    };

    auto* gain = instance->getParameters()[0];

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.saved);
        gain->setValueNotifyingHost (c.normalised);
        // The state is read only after settle, so each value change is followed by the runner
        // before its check.
        runner.settle();

        EXPECT_TRUE (savedProcessorText (*instance).contains ("<PARAM id=\"sendGain\" value=\"" + c.saved + "\"/>"))
            << savedProcessorText (*instance);
    }
}
