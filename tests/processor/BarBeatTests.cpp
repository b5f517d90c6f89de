#include "ProcessorTestSupport.h"
#include "bridge/Messages.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace
{
// One block as the host reports it, and the bar and beat the client must then see.
struct Block
{
    double ppq;
    std::optional<double> barStart;
    int num, den;
    int bar, beat;
};

struct Sequence
{
    const char* name;
    // A consistent host must get exactly the text it got before bar starts were judged.
    bool hostIsConsistent;
    std::vector<Block> blocks;
};

juce::String hostTransportText (const Block& b)
{
    return makeTransportText ({ true, 120.0, b.ppq, b.barStart.value_or (0.0), b.num, b.den });
}

// The text the bridge's transport makes, from what the callback stored there.
juce::String storedTransportText (const BridgeServer& bridge)
{
    const auto t = BridgeServerProbe::transport (bridge);
    return makeTransportText ({ t.playing, t.bpm, t.ppq, t.barStartPpq, t.numerator, t.denominator });
}
} // namespace

// Blocks in a row through the processor's callback, each followed by the message text
// a client would get at that moment.
TEST (BarAndBeat, FollowTheMusicWhateverTheHostsBarStart)
{
    const std::vector<Sequence> sequences{
        { "consistent 4/4",
          true,
          { { 0.0, 0.0, 4, 4, 1, 1 },
            { 1.5, 0.0, 4, 4, 1, 2 },
            { 3.99, 0.0, 4, 4, 1, 4 },
            { 4.01, 4.0, 4, 4, 2, 1 },
            { 9.0, 8.0, 4, 4, 3, 2 },
            { 9.0, 8.0, 4, 4, 3, 2 } } },
        { "consistent 3/4",
          true,
          { { 0.0, 0.0, 3, 4, 1, 1 },
            { 2.5, 0.0, 3, 4, 1, 3 },
            { 3.2, 3.0, 3, 4, 2, 1 },
            { 14.0, 12.0, 3, 4, 5, 3 } } },
        { "consistent 6/8",
          true,
          { { 0.0, 0.0, 6, 8, 1, 1 },
            { 2.75, 0.0, 6, 8, 1, 6 },
            { 3.0, 3.0, 6, 8, 2, 1 },
            { 13.25, 12.0, 6, 8, 5, 3 } } },
        { "consistent 7/8",
          true,
          { { 0.0, 0.0, 7, 8, 1, 1 }, { 3.4, 0.0, 7, 8, 1, 7 }, { 3.5, 3.5, 7, 8, 2, 1 }, { 7.75, 7.0, 7, 8, 3, 2 } } },
        { "one bar of 3/4, then 4/4",
          true,
          { { 0.0, 0.0, 3, 4, 1, 1 },
            { 2.5, 0.0, 3, 4, 1, 3 },
            { 3.1, 3.0, 4, 4, 2, 1 },
            { 6.5, 3.0, 4, 4, 2, 4 },
            { 7.2, 7.0, 4, 4, 3, 1 },
            { 11.0, 11.0, 4, 4, 4, 1 } } },
        // Two bars of 3/4 put every later bar line off the 4/4 grid; a jump back and
        // forth across the change moves the bar start by no whole number of bars.
        { "two bars of 3/4, then 4/4, with jumps",
          true,
          { { 0.0, 0.0, 3, 4, 1, 1 },
            { 3.2, 3.0, 3, 4, 2, 1 },
            { 6.1, 6.0, 4, 4, 3, 1 },
            { 9.5, 6.0, 4, 4, 3, 4 },
            { 10.2, 10.0, 4, 4, 4, 1 },
            { 4.5, 3.0, 3, 4, 2, 2 },
            { 11.25, 10.0, 4, 4, 4, 2 },
            { 11.25, 10.0, 4, 4, 4, 2 } } },
        { "bar number times four, 4/4",
          false,
          { { 0.0, 4.0, 4, 4, 1, 1 },
            { 0.0, 4.0, 4, 4, 1, 1 },
            { 1.5, 4.0, 4, 4, 1, 2 },
            { 4.0, 8.0, 4, 4, 2, 1 },
            { 7.5, 8.0, 4, 4, 2, 4 } } },
        { "bar number times four, 3/4",
          false,
          { { 0.0, 4.0, 3, 4, 1, 1 },
            { 2.5, 4.0, 3, 4, 1, 3 },
            { 3.0, 8.0, 3, 4, 2, 1 },
            { 14.0, 20.0, 3, 4, 5, 3 } } },
        { "the position as the bar start, playing, then stopped and moved",
          false,
          { { 0.0, 0.0, 4, 4, 1, 1 },
            { 0.5, 0.5, 4, 4, 1, 1 },
            { 1.835, 1.835, 4, 4, 1, 2 },
            { 2.005, 2.005, 4, 4, 1, 3 },
            { 4.2, 4.2, 4, 4, 2, 1 },
            { 6.3, 6.3, 4, 4, 2, 3 },
            { 6.3, 6.3, 4, 4, 2, 3 },
            { 9.5, 9.5, 4, 4, 3, 2 },
            { 9.5, 9.5, 4, 4, 3, 2 } } },
        { "the position as the bar start, 3/4",
          false,
          { { 0.0, 0.0, 3, 4, 1, 1 }, { 1.2, 1.2, 3, 4, 1, 2 }, { 2.4, 2.4, 3, 4, 1, 3 }, { 3.6, 3.6, 3, 4, 2, 1 } } },
        { "no bar start",
          false,
          { { 0.0, std::nullopt, 4, 4, 1, 1 },
            { 5.5, std::nullopt, 4, 4, 2, 2 },
            { 13.25, std::nullopt, 6, 8, 5, 3 },
            { 13.25, 12.0, 6, 8, 5, 3 } } },
        { "a bar start a bar or more behind",
          false,
          { { 0.0, 0.0, 4, 4, 1, 1 }, { 4.0, 0.0, 4, 4, 2, 1 }, { 9.0, 4.0, 4, 4, 3, 2 } } },
    };

    for (const auto& sequence : sequences)
    {
        QuorvaneProcessor p;
        p.prepareToPlay (48000.0, 512);
        FakePlayHead head;
        p.setPlayHead (&head);
        auto block = makeBlock (2, 512);

        for (size_t i = 0; i < sequence.blocks.size(); ++i)
        {
            const auto& b = sequence.blocks[i];
            SCOPED_TRACE (std::string (sequence.name) + ", block " + std::to_string (i) + " at " +
                          std::to_string (b.ppq));

            juce::AudioPlayHead::PositionInfo position;
            position.setIsPlaying (true);
            position.setBpm (120.0);
            position.setPpqPosition (b.ppq);
            if (b.barStart)
                position.setPpqPositionOfLastBarStart (*b.barStart);
            position.setTimeSignature (juce::AudioPlayHead::TimeSignature{ b.num, b.den });
            head.position = position;
            process (p, block);

            const auto text = storedTransportText (p.bridge);
            const auto parsed = juce::JSON::parse (text);
            EXPECT_EQ (static_cast<int> (parsed["bar"]), b.bar) << text;
            EXPECT_EQ (static_cast<int> (parsed["beat"]), b.beat) << text;

            if (sequence.hostIsConsistent)
                EXPECT_EQ (text, hostTransportText (b));
        }

        p.setPlayHead (nullptr);
    }
}

// Values a host should never give still leave the message well-formed and the callback quiet.
TEST (BarAndBeat, ValuesThatAreNoNumbersPassThroughUnjudged)
{
    QuorvaneProcessor p;
    FakePlayHead head;
    p.setPlayHead (&head);
    auto block = makeBlock (2, 64);

    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    struct Case
    {
        const char* name;
        double ppq, barStart;
        double expectedBarStart;
    };

    const std::vector<Case> cases{
        { "NaN position", nan, 4.0, 4.0 },
        { "infinite position", inf, 8.0, 8.0 },
        { "NaN bar start", 5.0, nan, 4.0 },
        { "infinite bar start", 5.0, -inf, 4.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioPlayHead::PositionInfo position;
        position.setPpqPosition (c.ppq);
        position.setPpqPositionOfLastBarStart (c.barStart);
        head.position = position;
        process (p, block);

        EXPECT_EQ (BridgeServerProbe::transport (p.bridge).barStartPpq, c.expectedBarStart);
        EXPECT_TRUE (storedTransportText (p.bridge).startsWith ("{\"type\": \"transport\""));
    }

    p.setPlayHead (nullptr);
}
