#include "BridgeServerProbe.h"
#include "bridge/TransportPacer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::uint32_t fakeNow = 0;
std::uint32_t readFakeClock() { return fakeNow; }

// A host that stops calling the plug-in has stopped: after 500 ms without a block the
// client hears "playing": false at the last position, until blocks come again.
enum class Host
{
    playingBlock, // a block with a playing position
    bareBlock,    // a block without a position
    silent,       // no block at all
};

struct SilenceStep
{
    std::uint32_t now;
    Host host;
    bool force;
    const char* expected; // the "playing" text sent, or nullptr for nothing sent
};

struct SilenceCase
{
    const char* name;
    std::vector<SilenceStep> steps;
};

const std::vector<SilenceCase> silenceCases{
    { "blocks stop, then come again",
      { { 1000, Host::playingBlock, false, "true" },
        { 1100, Host::silent, false, "true" },
        { 1499, Host::silent, false, "true" },
        { 1500, Host::silent, false, "false" },
        { 1600, Host::silent, false, nullptr },
        { 1700, Host::silent, true, "false" },
        { 2700, Host::silent, false, "false" },
        { 2701, Host::playingBlock, false, "true" },
        { 2750, Host::playingBlock, false, nullptr },
        { 2801, Host::silent, false, "true" } } },
    { "a block without a position counts as a block",
      { { 1000, Host::playingBlock, false, "true" },
        { 1400, Host::bareBlock, false, "true" },
        { 1899, Host::silent, false, "true" },
        { 1900, Host::silent, false, "false" },
        { 1950, Host::bareBlock, false, "true" } } },
    { "the clock wraps while the host is silent",
      { { 4294967000u, Host::playingBlock, false, "true" },
        { 4294967200u, Host::silent, false, "true" },
        { 203, Host::silent, false, "true" },
        { 204, Host::silent, false, "false" } } },
};
} // namespace

TEST (TransportPacer, IsRateLimitedByPlayState)
{
    struct Step
    {
        std::uint32_t now;
        bool playing;
        bool force;
        bool sent;
    };

    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };

    const std::vector<Case> cases{
        { "playing: every 100 ms",
          { { 1000, true, true, true }, { 1099, true, false, false }, { 1100, true, false, true } } },
        { "stopped: every 1000 ms",
          { { 1000, false, true, true },
            { 1099, false, false, false },
            { 1999, false, false, false },
            { 2000, false, false, true } } },
        { "a change of play state is sent at once, and the interval restarts",
          { { 1000, false, true, true },
            { 1001, true, false, true },
            { 1100, true, false, false },
            { 1101, true, false, true },
            { 1102, false, false, true } } },
        { "forced even when nothing is due", { { 1000, true, true, true }, { 1000, true, true, true } } },
        { "counter wraps while playing",
          { { 4294967290u, true, true, true }, { 93, true, false, false }, { 94, true, false, true } } },
        { "counter wraps while stopped",
          { { 4294967290u, false, true, true }, { 993, false, false, false }, { 994, false, false, true } } },
        { "first unforced pass counts from zero", { { 999, false, false, false }, { 1000, false, false, true } } },
    };

    for (const auto& c : cases)
    {
        TransportPacer pacer;
        std::uint32_t blocks = 0;

        for (std::size_t i = 0; i < c.steps.size(); ++i)
        {
            const auto& step = c.steps[i];
            SCOPED_TRACE (std::string (c.name) + ", step " + std::to_string (i));

            const auto lastMs = pacer.getLastTransportMs();
            const auto lastPlaying = pacer.getLastSentPlaying();

            // A block with every pass, as a host that keeps calling gives.
            const auto decision = pacer.next (step.now, step.playing, ++blocks, step.force);

            if (step.sent)
            {
                EXPECT_TRUE (decision.due);
                EXPECT_EQ (decision.playing, step.playing);
                EXPECT_EQ (pacer.getLastTransportMs(), step.now);
                EXPECT_EQ (pacer.getLastSentPlaying(), step.playing);
            }
            else
            {
                EXPECT_FALSE (decision.due);
                EXPECT_EQ (pacer.getLastTransportMs(), lastMs);
                EXPECT_EQ (pacer.getLastSentPlaying(), lastPlaying);
            }
        }
    }
}

TEST (TransportPacer, SaysStoppedWhenBlocksStopComing)
{
    for (const auto& c : silenceCases)
    {
        TransportPacer pacer;
        std::uint32_t blocks = 0;

        for (std::size_t i = 0; i < c.steps.size(); ++i)
        {
            const auto& step = c.steps[i];
            SCOPED_TRACE (std::string (c.name) + ", step " + std::to_string (i));

            // The host last said playing, and a silent host says nothing new.
            if (step.host != Host::silent)
                ++blocks;

            const auto decision = pacer.next (step.now, true, blocks, step.force);

            if (step.expected == nullptr)
            {
                EXPECT_FALSE (decision.due);
                continue;
            }

            EXPECT_TRUE (decision.due);
            EXPECT_EQ (decision.playing ? "true" : "false", std::string (step.expected));
        }
    }
}

// The bridge counts the blocks setTransport and noteBlock bring, reads its clock and
// keeps the last position when it says stopped.
TEST (TransportMessage, SaysStoppedWhenBlocksStopComing)
{
    for (const auto& c : silenceCases)
    {
        BridgeServer bridge;
        BridgeServerProbe::setClock (bridge, &readFakeClock);

        for (std::size_t i = 0; i < c.steps.size(); ++i)
        {
            const auto& step = c.steps[i];
            SCOPED_TRACE (std::string (c.name) + ", step " + std::to_string (i));

            fakeNow = step.now;
            if (step.host == Host::playingBlock)
                bridge.setTransport (true, 120.0, (double) (step.now % 1000) + 0.5, 4, 4, 0.0);
            else if (step.host == Host::bareBlock)
                bridge.noteBlock();

            const auto text = BridgeServerProbe::transportMessage (bridge, step.force);

            if (step.expected == nullptr)
            {
                EXPECT_TRUE (text.isEmpty()) << text;
                continue;
            }

            const auto parsed = juce::JSON::parse (text);
            EXPECT_TRUE (text.contains (juce::String ("\"playing\": ") + step.expected)) << text;
            // The position stays where the last block left it.
            EXPECT_EQ (static_cast<double> (parsed["ppq"]), BridgeServerProbe::transport (bridge).ppq) << text;
        }
    }
}

// Blocks are observed between sessions, every 100 ms or so, so that a session's forced
// first message knows whether the host is still calling.
TEST (TransportPacer, FirstMessageOfASessionKnowsWhatWasObservedBefore)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> observed; // time, block count
        std::uint32_t sessionStart;
        std::uint32_t blocksAtStart;
        bool playing;
    };

    const std::vector<Case> cases{
        { "blocks stopped 1.5 s before", { { 1000, 10 }, { 1100, 20 }, { 1200, 20 }, { 2200, 20 } }, 2700, 20, false },
        { "blocks stopped just over 500 ms before", { { 1000, 10 }, { 1100, 20 }, { 1200, 20 } }, 1601, 20, false },
        { "blocks stopped less than 500 ms before", { { 1000, 10 }, { 1100, 20 }, { 1200, 20 } }, 1599, 20, true },
        { "blocks still coming", { { 1000, 10 }, { 1100, 20 }, { 1200, 30 } }, 1250, 35, true },
        { "blocks came again after the stall", { { 1000, 10 }, { 1100, 20 }, { 2100, 20 } }, 2700, 21, true },
        { "the clock wraps during the stall", { { 4294967000u, 10 }, { 4294967100u, 20 } }, 500, 20, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TransportPacer pacer;

        for (const auto& [now, blocks] : c.observed)
            pacer.observe (now, blocks);

        const auto decision = pacer.next (c.sessionStart, true, c.blocksAtStart, true);
        EXPECT_TRUE (decision.due);
        EXPECT_EQ (decision.playing, c.playing);
    }
}

// The bridge thread looks again soon only while the count moves.
TEST (TransportPacer, ObserveTellsWhetherTheCountMoved)
{
    TransportPacer pacer;
    EXPECT_FALSE (pacer.observe (100, 0)) << "no block yet";
    EXPECT_TRUE (pacer.observe (200, 1));
    EXPECT_FALSE (pacer.observe (300, 1));
    EXPECT_TRUE (pacer.observe (400, 7));
    // A session's pass sees the count as observed, not as a new move.
    EXPECT_FALSE (pacer.observe (500, 7));
}
