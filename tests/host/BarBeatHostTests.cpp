#include "Deadline.h"
#include "HostedPlugin.h"
#include "PluginConnection.h"
#include "TestPlayHead.h"

#include <chrono>
#include <cmath>
#include <optional>

namespace
{
void moveCursor (TestPlayHead& head, double ppq, double barStart, int num, int den)
{
    head.position.setPpqPosition (ppq);
    head.position.setPpqPositionOfLastBarStart (barStart);
    head.position.setTimeSignature (juce::AudioPlayHead::TimeSignature{ num, den });
}
} // namespace

using HostBarAndBeat = HostedPluginTest;

// A stopped cursor moved from the song's start to bar 4, after two bars of 3/4 and one
// of 4/4 (bar lines 0, 3, 6, 10): the host's own bar start reaches the client as bar 4.
TEST_F (HostBarAndBeat, StoppedCursorMovedAcrossAMeterChangeReadsTheHostsBar)
{
    const auto port = firstFreePluginPort();
    ASSERT_NE (port, 0) << "all five of the plug-in's ports are held by other programs";
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    PlayHeadRig rig (*instance, false);
    auto& head = rig.head;
    moveCursor (head, 0.0, 0.0, 3, 4);

    auto client = connectToPlugin (port);
    ASSERT_NE (client, nullptr) << "the instance's port " << port << " did not answer";

    rig.runBlock();
    moveCursor (head, 10.0, 10.0, 4, 4);

    // Stopped, the bridge sends the transport once a second; the host keeps calling meanwhile.
    std::optional<juce::var> atBarFour;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (4);

    while (!atBarFour && msLeft (deadline) > 0)
    {
        rig.runBlock();

        if (const auto text = client->readText (10))
        {
            const auto parsed = juce::JSON::parse (juce::String::fromUTF8 (text->c_str()));

            if (parsed["type"].toString() == "transport" && std::abs ((double) parsed["ppq"] - 10.0) < 1.0e-9)
                atBarFour = parsed;
        }
    }

    ASSERT_TRUE (atBarFour.has_value()) << "no transport message at the moved cursor";
    EXPECT_FALSE ((bool) (*atBarFour)["playing"]);
    EXPECT_EQ ((int) (*atBarFour)["bar"], 4) << juce::JSON::toString (*atBarFour, true);
    EXPECT_EQ ((int) (*atBarFour)["beat"], 1) << juce::JSON::toString (*atBarFour, true);
    EXPECT_EQ ((int) (*atBarFour)["num"], 4);
}
