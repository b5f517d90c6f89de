#include "ChunkStream.h"
#include "Deadline.h"
#include "HostedPlugin.h"
#include "HostileStates.h"
#include "OwnFormText.h"
#include "PluginConnection.h"
#include "SmallStack.h"
#include "WrapperChunk.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor")
#include <pluginterfaces/vst/ivstcomponent.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

// Input that used to take the host down with the plug-in: a local client's deeply
// nested text, and a project's deeply nested or NaN-valued state chunk. Each runs
// through the built bundle in this process, so a crash fails the test.

namespace
{
// True when a ping gets its pong: the session, and the bridge thread, still run.
bool answersPing (WsTestClient& client, const std::string& payload)
{
    if (!client.sendFrame (pingFrame, payload))
        return false;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

    while (const auto frame = client.readFrame (std::max (1, msLeft (deadline))))
        if (frame->opcode == pongFrame)
            return frame->payload == payload;

    return false;
}
} // namespace

using HostHostileInput = HostedPluginTest;

// A text frame the JSON parser would read as 65 000 levels of nesting, behind a
// single-quoted string that hides it from a guard that knows only double quotes.
TEST_F (HostHostileInput, DeeplyNestedClientTextLeavesTheSessionRunning)
{
    const auto port = firstFreePluginPort();
    ASSERT_NE (port, 0) << "all five plug-in ports are taken";

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    auto client = connectToPlugin (port);
    ASSERT_NE (client, nullptr);
    ASSERT_TRUE (client->readTextContaining ("\"hello\"", 10000).has_value());

    for (const auto* start : { "['\"',", "[-\" ,", "" })
    {
        SCOPED_TRACE (start);
        const std::string text = start + std::string (65000, '[');
        ASSERT_TRUE (client->sendTextFrame (text));
        EXPECT_TRUE (answersPing (*client, "still here"));
    }

    client->close();
}

TEST_F (HostHostileInput, DeepOrNaNValuedStateChunksLeaveTheParametersAsTheyWere)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    BlockRunner runner (*instance, 48000.0, 256);

    const auto& params = instance->getParameters();
    params[0]->setValueNotifyingHost (0.5f); // -6 dB
    params[1]->setValueNotifyingHost (1.0f);
    runner.settle();

    const auto before = WrapperChunk::saveHostState (*instance);
    const auto beforeText = WrapperChunk::xmlTextOf (before);
    ASSERT_TRUE (beforeText.contains ("value=\"-6.0\"")) << beforeText;

    struct Case
    {
        const char* name;
        juce::String text;
    };

    // 200 000 elements are 600 kB: enough to exhaust even an 8 MB stack.
    const std::vector<Case> cases{
        { "200 000 nested elements",
          "<QuorvaneSession>" + juce::String::repeatedString ("<a>", 200000) +
              juce::String::repeatedString ("</a>", 200000) + "</QuorvaneSession>" },
        { "values that are no numbers",
          "<QuorvaneSession><PARAM id=\"sendGain\" value=\"nan\"/><PARAM id=\"sendMute\" value=\"-nan\"/>"
          "</QuorvaneSession>" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto hostile = WrapperChunk::withComponentState (before, processorChunk (c.text));
        instance->setStateInformation (hostile.getData(), (int) hostile.getSize());
        runner.settle();

        EXPECT_NEAR (params[0]->getValue(), 0.5f, 1.0e-6f);
        EXPECT_NEAR (params[1]->getValue(), 1.0f, 1.0e-6f);
        EXPECT_EQ (params[0]->getText (params[0]->getValue(), 64), "-6.0");
        EXPECT_EQ (WrapperChunk::xmlTextOf (WrapperChunk::saveHostState (*instance)), beforeText);
    }
}

//==============================================================================
namespace
{
using Steinberg::Vst::IComponent;

// A state handed to the component as a host restoring a project hands it.
void loadComponent (IComponent& component,
                    const juce::MemoryBlock& state,
                    bool sizeable = true,
                    Steinberg::int32 pieceBytes = std::numeric_limits<Steinberg::int32>::max())
{
    ChunkStream stream (state.getData(), state.getSize(), sizeable, pieceBytes);
    component.setState (&stream);
}
} // namespace

/*  The plug-in's component state as a host keeps it in a project: the plug-in's own
    save (gain -13.2 dB, bypass on) and, what each case starts from, another (gain
    +6 dB, bypass off). What the component holds is read back through its own save.
*/
class HostComponentState : public HostedPluginTest
{
protected:
    void SetUp() override
    {
        instance = createInstance();
        ASSERT_NE (instance, nullptr);
        runner = std::make_unique<BlockRunner> (*instance, 48000.0, 256);
        component = HostedPlugin::componentOf (*instance);
        ASSERT_NE (component, nullptr);
        auto* bypass = instance->getBypassParameter();
        ASSERT_NE (bypass, nullptr);

        const auto save = [this, bypass] (float gain, float bypassed)
        {
            instance->getParameters()[0]->setValueNotifyingHost (gain);
            bypass->setValueNotifyingHost (bypassed);
            runner->settle();
            return componentSave();
        };

        own = save (0.3f, 1.0f); // -13.2 dB
        ownChunk = WrapperChunk::parse (own);
        ASSERT_EQ (ownChunk.problem, "");
        ASSERT_EQ (own.getSize(), 226u);
        ASSERT_TRUE (ownChunk.xmlText.contains ("value=\"-13.1999")) << ownChunk.xmlText;

        other = save (5.0f / 6.0f, 0.0f); // +6 dB
        otherChunk = WrapperChunk::parse (other);
        ASSERT_EQ (otherChunk.problem, "");
    }

    void TearDown() override
    {
        runner.reset();
        instance.reset();
    }

    juce::MemoryBlock componentSave()
    {
        ChunkStream saved;
        component->getState (&saved);
        return saved.toMemoryBlock();
    }

    // Whether the component took the own state's gain and bypass, or kept the other's.
    void expectHolds (bool ownGain, bool ownBypass)
    {
        const auto saved = componentSave();
        const auto chunk = WrapperChunk::parse (saved);
        ASSERT_EQ (chunk.problem, "");
        EXPECT_EQ (chunk.xmlText, ownGain ? ownChunk.xmlText : otherChunk.xmlText);
        EXPECT_EQ ((bool) chunk.privateData.getProperty ("Bypass"), ownBypass);

        // A state taken whole saves exactly the bytes it came as.
        if (ownGain && ownBypass)
        {
            EXPECT_TRUE (saved == own);
        }
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<BlockRunner> runner;
    IComponent* component = nullptr;
    juce::MemoryBlock own, other;
    WrapperChunk ownChunk, otherChunk;
};

// The framework's wrapper reads the tail of a project's state before the processor sees
// any of it. The plug-in's own save with only that tail changed, and texts that hold the
// XML parser for seconds behind the own tail, each read on a Windows host's 1 MB stack:
// a crash, a read outside the chunk under AddressSanitizer, or a hang fails here.
TEST_F (HostComponentState, StatesFromAProjectNeverTakeTheHostDown)
{
    using Takes = HostileState::Takes;

    for (const auto& c : hostileStatesFrom (own))
    {
        auto stacks = std::vector<size_t>{ windowsThreadStackBytes };

        if (c.deepOnLinuxToo)
            stacks.push_back (8 << 20);

        for (const auto stack : stacks)
        {
            SCOPED_TRACE (juce::String (c.name) + ", on a stack of " + juce::String (stack >> 20) + " MB");
            loadComponent (*component, other);

            runOnStackOf (stack, [&] { loadComponent (*component, c.state); });

            expectHolds (c.takes != Takes::privateBlockOnly, c.takes != Takes::processorPartOnly);
        }
    }
}

// Hosts hand a state over through streams that tell their size or not, and some hand
// it out a little at a time: every way brings back the very state that was saved.
TEST_F (HostComponentState, TheOwnStateLoadsFromEveryKindOfStream)
{
    struct Stream
    {
        const char* name;
        bool sizeable;
        Steinberg::int32 pieceBytes;
    };

    const std::vector<Stream> streams{
        { "whole, with its size", true, std::numeric_limits<Steinberg::int32>::max() },
        { "whole, without its size", false, std::numeric_limits<Steinberg::int32>::max() },
        { "96 bytes a read, with its size", true, 96 },
        { "a byte a read, with its size", true, 1 },
        { "a byte a read, without its size", false, 1 },
    };

    for (const auto& s : streams)
    {
        SCOPED_TRACE (s.name);
        loadComponent (*component, other);
        loadComponent (*component, own, s.sizeable, s.pieceBytes);
        expectHolds (true, true);
    }
}

namespace
{
// The gain (dB) and mute of a component save, read from its processor part.
std::pair<double, double> valuesOf (const WrapperChunk& chunk)
{
    const auto xml = juce::parseXML (chunk.xmlText);
    const auto valueOf = [&] (const char* id)
    {
        if (xml != nullptr)
            if (const auto* element = xml->getChildByAttribute ("id", id))
                return element->getDoubleAttribute ("value", std::nan (""));

        return std::nan ("");
    };

    return { valueOf ("sendGain"), valueOf ("sendMute") };
}
} // namespace

// A state in the plug-in's own form taken near the size limit must save into one the
// next load takes, however the value texts change on the way: rewritten on the load,
// or by a turn of the knob. Each taken state is saved, and the save loaded over the
// other state, three times; from the first save on the bytes stay the same.
TEST_F (HostComponentState, StatesTakenNearTheSizeLimitLoadFromEverySave)
{
    // 32 bytes each, read as -13.2 dB and on.
    const juce::String longGain = "-13.2000000000000000000000000000", longMute = "1.000000000000000000000000000000";

    struct Case
    {
        const char* name;
        int bytesBesideValues;
        juce::String gainText, muteText;
        bool takes;
        std::optional<float> turnedTo; // the gain, normalised, after the load
        double gain;                   // held after the load and any turn
    };

    // -13.23 is written "-13.19999980926514" by the first save.
    const std::vector<Case> cases{
        { "short texts, 65 000 bytes", 65000, "-13.23", "1", true, {}, -13.2 },
        { "short texts, 65 465 bytes", 65465, "-13.23", "1", true, {}, -13.2 },
        { "short texts, 65 471 bytes", 65471, "-13.23", "1", true, {}, -13.2 },
        { "short texts, 65 472 bytes", 65472, "-13.23", "1", true, {}, -13.2 },
        { "short texts, 65 473 bytes", 65473, "-13.23", "1", false, {}, 6.0 },
        { "32-byte texts, 65 408 bytes", 65408, longGain, longMute, true, {}, -13.2 },
        { "32-byte texts, 65 472 bytes", 65472, longGain, longMute, true, {}, -13.2 },
        { "32-byte texts, 65 473 bytes", 65473, longGain, longMute, false, {}, 6.0 },
        { "a 33-byte gain text, 65 471 bytes", 65471, longGain + "0", "1", true, {}, -13.2 },
        { "a 33-byte gain text, 65 472 bytes", 65472, longGain + "0", "1", false, {}, 6.0 },
        { "taken at -6.0, turned to -13.2 dB", 65465, "-6.0", "1.0", true, 0.3f, -13.2 },
    };

    const auto ownTail = own.getSize() - ownChunk.processorPart.getSize();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto state = processorChunk (ownFormText (c.bytesBesideValues, c.gainText, c.muteText));
        state.append (static_cast<const char*> (own.getData()) + ownChunk.processorPart.getSize(), ownTail);

        loadComponent (*component, other);
        loadComponent (*component, state);

        if (c.turnedTo.has_value())
        {
            instance->getParameters()[0]->setValueNotifyingHost (*c.turnedTo);
            runner->settle();
        }

        auto saved = componentSave();
        const auto first = WrapperChunk::parse (saved);
        ASSERT_EQ (first.problem, "");
        EXPECT_NEAR (valuesOf (first).first, c.gain, 1e-5);
        EXPECT_EQ (valuesOf (first).second, c.takes ? 1.0 : 0.0);

        if (!c.takes)
        {
            EXPECT_EQ (first.xmlText, otherChunk.xmlText);
            continue;
        }

        for (int round = 1; round <= 3; ++round)
        {
            SCOPED_TRACE ("load " + std::to_string (round) + " of the save");
            loadComponent (*component, other);
            loadComponent (*component, saved);

            const auto again = componentSave();
            const auto chunk = WrapperChunk::parse (again);
            ASSERT_EQ (chunk.problem, "");
            EXPECT_NEAR (valuesOf (chunk).first, c.gain, 1e-5);
            EXPECT_EQ (valuesOf (chunk).second, 1.0);
            EXPECT_TRUE (again == saved);
            saved = again;
        }
    }
}
