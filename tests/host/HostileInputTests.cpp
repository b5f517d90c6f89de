#include "Deadline.h"
#include "HostedPlugin.h"
#include "PluginConnection.h"
#include "WrapperChunk.h"

#include <chrono>
#include <cmath>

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

// The processor's part of a chunk: magic, little-endian length, text, zero byte.
juce::MemoryBlock processorChunk (const juce::String& text)
{
    juce::MemoryBlock chunk;
    chunk.append ("VC2!", 4);
    const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) text.getNumBytesAsUTF8());
    chunk.append (&length, 4);
    chunk.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    chunk.append ("", 1);
    return chunk;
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
