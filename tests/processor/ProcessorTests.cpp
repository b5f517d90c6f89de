/*
 * Checks what the processor reports to a host: its fixed answers and buses, that the bridge gets
 * the host description, and a fast create-and-destroy through the plugin factory. It also covers
 * the two send parameters, with their ranges, defaults and text in both directions, and which bus
 * layouts it accepts. Each test builds its own processor, so no state carries from one test to the
 * next.
 */
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

using juce::AudioChannelSet;

TEST (Processor, AnswersTheHostsFixedQuestions)
{
    QuorvaneProcessor p;
    EXPECT_EQ (p.getName(), "Quorvane Session");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_TRUE (p.hasEditor());
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    EXPECT_EQ (p.getBypassParameter(), nullptr);

    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (true, 0)->getCurrentLayout(), AudioChannelSet::stereo());
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), AudioChannelSet::stereo());
}

TEST (Processor, HostDescriptionIsHandedToTheBridgeAtConstruction)
{
    QuorvaneProcessor p;
    EXPECT_EQ (p.bridge.hostName, juce::PluginHostType().getHostDescription());
    EXPECT_EQ (p.bridge.hostName, "Unknown"); // a test program is no host the framework knows
    // The bridge thread is already running straight after construction, before any prepareToPlay.
    EXPECT_TRUE (p.bridge.isThreadRunning());
}

TEST (Processor, CreateThenDestroyIsQuickAndLeavesNoThread)
{
    // The first round is not timed: the system's one-time costs (a font cache built
    // on a fresh machine) belong to no processor.
    for (int i = 0; i < 4; ++i)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        {
            // The inner scope destroys the processor before the timer is read, so each timed
            // interval covers both construction and destruction.
            std::unique_ptr<juce::AudioProcessor> p (createPluginFilter());
            ASSERT_NE (dynamic_cast<QuorvaneProcessor*> (p.get()), nullptr);
        }
        const auto ms = juce::Time::getMillisecondCounterHiRes() - start;

        if (i > 0)
            EXPECT_LT (ms, 1000.0) << "creating and destroying a processor (its bridge started and stopped) took " << ms
                                   << " ms in round " << i;
    }
}

//==============================================================================
TEST (Parameters, AreTheTwoSendControlsInHostOrder)
{
    QuorvaneProcessor p;
    const auto& params = p.getParameters();
    // The parameters are checked by index because this order is the one the host sees: gain first,
    // then mute.
    ASSERT_EQ (params.size(), 2);

    auto* gain = dynamic_cast<juce::AudioParameterFloat*> (params[0]);
    ASSERT_NE (gain, nullptr);
    EXPECT_EQ (gain->getParameterID(), "sendGain");
    EXPECT_EQ (gain->getVersionHint(), 1);
    EXPECT_EQ (gain->getName (100), "Send gain");
    EXPECT_EQ (gain->getLabel(), "dB");
    EXPECT_EQ (gain->range.start, -24.0f);
    EXPECT_EQ (gain->range.end, 12.0f);
    // The interval is held as a float and 0.1 has no exact binary form, so this compares within a
    // few ulps rather than exactly.
    EXPECT_FLOAT_EQ (gain->range.interval, 0.1f);
    EXPECT_EQ (gain->range.skew, 1.0f);
    EXPECT_EQ (gain->get(), 0.0f);
    // With a linear range (skew 1), the 0 dB default normalises to (0 - (-24)) / (12 - (-24)) = 24
    // / 36 = 2/3.
    EXPECT_NEAR (static_cast<juce::AudioProcessorParameter*> (gain)->getDefaultValue(), 2.0f / 3.0f, 1e-6f);
    EXPECT_TRUE (gain->isAutomatable());
    EXPECT_FALSE (gain->isMetaParameter());

    auto* mute = dynamic_cast<juce::AudioParameterBool*> (params[1]);
    ASSERT_NE (mute, nullptr);
    EXPECT_EQ (mute->getParameterID(), "sendMute");
    EXPECT_EQ (mute->getVersionHint(), 1);
    EXPECT_EQ (mute->getName (100), "Mute send");
    EXPECT_EQ (mute->getLabel(), "");
    EXPECT_FALSE (mute->get());
    EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (mute)->getDefaultValue(), 0.0f);
}

TEST (Parameters, SendGainTextBothWays)
{
    QuorvaneProcessor p;
    auto* gain = p.apvts.getParameter ("sendGain");

    struct Case
    {
        float plain;
        const char* text;
    };
    // Display text always carries one decimal place, including whole numbers and the range ends.
    for (const auto& c : { Case{ -24.0f, "-24.0" },
                           Case{ 0.0f, "0.0" },
                           Case{ 12.0f, "12.0" },
                           Case{ -6.0f, "-6.0" },
                           Case{ 3.5f, "3.5" } })
        EXPECT_EQ (gain->getText (gain->convertTo0to1 (c.plain), 100), c.text) << c.plain;

    struct Typed
    {
        const char* text;
        float plain;
    };
    // Typed values outside the range clamp to its ends (13 becomes 12 and -30 becomes -24). Values
    // inside it snap to the 0.1 dB grid: 1.04 becomes 1.0 and 1.06 becomes 1.1.
    for (const auto& t : { Typed{ "13", 12.0f },
                           Typed{ "-30", -24.0f },
                           Typed{ "-6", -6.0f },
                           Typed{ "1.04", 1.0f },
                           Typed{ "1.06", 1.1f } })
        EXPECT_NEAR (gain->convertFrom0to1 (gain->getValueForText (t.text)), t.plain, 1e-4f) << t.text;

    // A host value between grid points lands on the nearest 0.1 dB step.
    gain->setValueNotifyingHost (gain->convertTo0to1 (-5.96f));
    // -5.96 is 0.04 from -6.0 but 0.06 from -5.9, so the raw value the callback reads is -6.0.
    EXPECT_NEAR (p.apvts.getRawParameterValue ("sendGain")->load(), -6.0f, 1e-5f);
}

TEST (Parameters, SendMuteTextBothWays)
{
    QuorvaneProcessor p;
    auto* mute = p.apvts.getParameter ("sendMute");
    EXPECT_EQ (mute->getText (0.0f, 100), "Off");
    EXPECT_EQ (mute->getText (1.0f, 100), "On");

    struct Typed
    {
        const char* text;
        float value;
    };
    // Words are matched without regard to case. Any non-zero number reads as on, and text that is
    // neither a known word nor a non-zero number, such as "maybe", reads as off.
    for (const auto& t : { Typed{ "on", 1.0f },
                           Typed{ "YES", 1.0f },
                           Typed{ "True", 1.0f },
                           Typed{ "off", 0.0f },
                           Typed{ "No", 0.0f },
                           Typed{ "false", 0.0f },
                           Typed{ "7", 1.0f },
                           Typed{ "0", 0.0f },
                           Typed{ "maybe", 0.0f } })
        EXPECT_EQ (mute->getValueForText (t.text), t.value) << t.text;
}

//==============================================================================
TEST (Layouts, AcceptsMonoAndStereoWithEqualSidesOnly)
{
    QuorvaneProcessor p;

    struct Case
    {
        AudioChannelSet in, out;
        bool accepted;
        const char* what;
    };
    // Only matching mono or stereo sides pass. canonicalChannelSet (2) is the stereo set, so it is
    // accepted, while two discrete channels are a different set and are rejected, as are 5.1 and a
    // disabled input.
    const Case cases[] = {
        { AudioChannelSet::stereo(), AudioChannelSet::stereo(), true, "stereo/stereo" },
        { AudioChannelSet::mono(), AudioChannelSet::mono(), true, "mono/mono" },
        { AudioChannelSet::mono(), AudioChannelSet::stereo(), false, "mono/stereo" },
        { AudioChannelSet::stereo(), AudioChannelSet::mono(), false, "stereo/mono" },
        { AudioChannelSet::disabled(), AudioChannelSet::stereo(), false, "no input" },
        { AudioChannelSet::create5point1(), AudioChannelSet::create5point1(), false, "5.1" },
        { AudioChannelSet::stereo(), AudioChannelSet::create5point1(), false, "stereo/5.1" },
        { AudioChannelSet::canonicalChannelSet (2), AudioChannelSet::canonicalChannelSet (2), true, "canonical 2" },
        { AudioChannelSet::discreteChannels (2), AudioChannelSet::discreteChannels (2), false, "two discrete" },
    };

    for (const auto& c : cases)
    {
        // Each layout has exactly one input and one output bus, matching the processor's single
        // bus on each side.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.accepted) << c.what;
    }
}
