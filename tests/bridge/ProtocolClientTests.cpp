/*
 * Drives scripted Node WebSocket clients against a live bridge and checks what both sides see.
 * Each Scenario names a script, which is started with the bridge's port and prints JSON lines. At
 * every "checkpoint" line the test waits for the bridge's state, sharing flag and song name to
 * match, optionally removes the plug-in, and writes "go" so the script goes on. A final "result"
 * line carries the client's own verdict. After it the bridge must settle in the scenario's end
 * state, unless the plug-in was removed.
 */
#include "BridgeSessionTest.h"
#include "NodeProcess.h"
#include "SessionTestHelpers.h"

#include <juce_core/juce_core.h>

namespace
{
const std::string clientDir = QUORVANE_TEST_CLIENT_DIR;

// What the plug-in side must show when the script reaches a checkpoint.
struct Expected
{
    BridgeState state;
    bool sharing;
    std::string song; // UTF-8
};

struct Checkpoint
{
    std::string name;
    Expected expected;
    bool thenRemovePlugin = false; // destroys the processor before the script goes on
};

struct Scenario
{
    const char* name;
    std::vector<Checkpoint> checkpoints;
    Expected atEnd;
};

// Lets gtest name a failing parameter by its scenario instead of dumping its bytes.
void PrintTo (const Scenario& scenario, std::ostream* os) { *os << scenario.name; }

std::string describe (const BridgeServer& bridge)
{
    return "state " + std::to_string (bridge.state.load()) + ", sharing " + std::to_string (bridge.sharing.load()) +
           ", song \"" + bridge.getSessionName().toStdString() + "\"";
}

class ProtocolClient : public BridgeSessionTest, public ::testing::WithParamInterface<Scenario>
{
protected:
    // Polls until the deadline rather than checking once, because the bridge changes these values
    // asynchronously after the client's message.
    bool bridgeShows (const Expected& e, int timeoutMs)
    {
        return waitUntil (
            [&]
            {
                // The expected song is held as UTF-8 bytes, so it is decoded before comparing with
                // the bridge's juce::String.
                return bridge().state.load() == e.state && bridge().sharing.load() == e.sharing &&
                       bridge().getSessionName() == juce::String::fromUTF8 (e.song.c_str());
            },
            timeoutMs);
    }
};

TEST_P (ProtocolClient, BothSidesSeeWhatTheProtocolPromises)
{
    ASSERT_TRUE (juce::File (clientDir + "/node_modules/ws").isDirectory())
        << "the Node clients are not installed: ./build.sh test runs npm ci in tests/client";

    const auto& scenario = GetParam();
    NodeProcess node (clientDir + "/ws-scenarios.mjs", { scenario.name, std::to_string (port) });
    ASSERT_TRUE (node.started());

    size_t reached = 0;
    auto pluginRemoved = false;
    juce::var result;

    // Reads at most 20 lines of up to 20 s each, so a script that never reports a result ends the
    // loop instead of hanging.
    for (int line = 0; line < 20 && result.isVoid(); ++line)
    {
        const auto text = node.readLine (20000);
        ASSERT_TRUE (text.has_value()) << "no word from the client; its errors:\n" << node.errorOutput();

        const auto message = juce::JSON::parse (juce::String::fromUTF8 (text->c_str()));
        const auto event = message["event"].toString();

        if (event == "checkpoint")
        {
            // Stops the test before indexing past the checkpoint list when the script reports more
            // checkpoints than expected.
            ASSERT_LT (reached, scenario.checkpoints.size()) << "unexpected checkpoint " << *text;
            const auto& checkpoint = scenario.checkpoints[reached++];
            EXPECT_EQ (message["name"].toString().toStdString(), checkpoint.name);
            EXPECT_TRUE (bridgeShows (checkpoint.expected, 2000))
                << "at " << checkpoint.name << ": " << describe (bridge());

            // The processor is destroyed while the script waits, so the script sees the plug-in go
            // away. host is then reset, and the end-state checks below are skipped because no
            // bridge remains to ask.
            if (checkpoint.thenRemovePlugin)
            {
                host->destroyProcessor();
                host.reset();
                pluginRemoved = true;
            }

            ASSERT_TRUE (node.writeLine ("go"));
        }
        else if (event == "result")
        {
            result = message;
        }
    }

    ASSERT_TRUE (result.isObject());
    EXPECT_TRUE ((bool) result["ok"]) << "the client saw: " << result["error"].toString();
    EXPECT_EQ (reached, scenario.checkpoints.size());
    // The script must also exit by itself with status 0 within 10 s of its result.
    EXPECT_EQ (node.waitForExit (10000), std::optional<int> (0));

    if (pluginRemoved)
        return;

    EXPECT_TRUE (bridgeShows (scenario.atEnd, 3000)) << "at the end: " << describe (bridge());

    // Only these two scripts report the hellos they received. The busy one must equal the hello
    // built with the busy flag set.
    if (scenario.name == std::string ("statusAndClose"))
        EXPECT_EQ (result["hello"].toString().toStdString(), expectedHello (bridge(), false));

    if (scenario.name == std::string ("busyThenTakeover"))
        EXPECT_EQ (result["busyHello"].toString().toStdString(), expectedHello (bridge(), true));
}

// Each instance is named after its scenario by the final lambda. The song names are UTF-8 byte
// strings, and "origins" expects a refused client to leave the bridge listening.
INSTANTIATE_TEST_SUITE_P (
    Scenarios,
    ProtocolClient,
    ::testing::Values (
        Scenario{ "statusAndClose",
                  { { "shared", { connected, true, "Ballad f\xc3\xbcr Zo\xc3\xab" } } },
                  { listening, false, "Ballad f\xc3\xbcr Zo\xc3\xab" } },
        Scenario{ "pings", { { "pinged", { connected, false, "" } } }, { listening, false, "" } },
        Scenario{ "oversize",
                  { { "largestAccepted", { connected, true, "Still here" } } },
                  { listening, false, "Still here" } },
        Scenario{ "frames",
                  { { "fragmented", { connected, true, "First fragment" } },
                    { "unmasked", { connected, false, "Unmasked" } },
                    { "reservedBits", { connected, true, "Reserved bits" } } },
                  { listening, false, "Reserved bits" } },
        Scenario{ "busyThenTakeover",
                  { { "refused", { connected, false, "" } }, { "takenOver", { connected, false, "" } } },
                  { listening, false, "" } },
        Scenario{ "goingAway", { { "inSession", { connected, false, "" }, true } }, { listening, false, "" } },
        Scenario{ "origins",
                  { { "refused", { listening, false, "" } }, { "loopbackOrigin", { connected, false, "" } } },
                  { listening, false, "" } }),
    [] (const auto& info) { return std::string (info.param.name); });

} // namespace
