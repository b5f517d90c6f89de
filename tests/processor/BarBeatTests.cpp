#include "ProcessorTestSupport.h"
#include "SongBars.h"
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

// One block at 120 bpm through the processor's callback, and the text a client then gets.
juce::String textAfterBlock (QuorvaneProcessor& p,
                             FakePlayHead& head,
                             juce::AudioBuffer<float>& block,
                             bool playing,
                             double ppq,
                             std::optional<double> barStart,
                             int num,
                             int den)
{
    juce::AudioPlayHead::PositionInfo position;
    position.setIsPlaying (playing);
    position.setBpm (120.0);
    position.setPpqPosition (ppq);
    if (barStart)
        position.setPpqPositionOfLastBarStart (*barStart);
    position.setTimeSignature (juce::AudioPlayHead::TimeSignature{ num, den });
    head.position = position;
    process (p, block);
    return storedTransportText (p.bridge);
}

// The text a host reporting this bar line would get: what any bar start handed on must match.
juce::String textForBarLine (bool playing, double ppq, double barLine, int num, int den)
{
    return makeTransportText ({ playing, 120.0, ppq, barLine, num, den });
}

int fieldOf (const juce::String& text, const char* name)
{
    return static_cast<int> (juce::JSON::parse (text)[juce::Identifier (name)]);
}

using SongBars::BarAt;
using SongBars::barAt;
using SongBars::Meter;

// Two bars of 3/4, then 4/4: bar lines at 0, 3, 6, 10, 14, 18...
const std::vector<Meter> threeFourTwiceThenFourFour{ { 1, 3, 4 }, { 3, 4, 4 } };
// 4/4, then 3/4 from bar 3: bar lines at 0, 4, 8, 11, 14, 17...
const std::vector<Meter> fourFourThenThreeFour{ { 1, 4, 4 }, { 3, 3, 4 } };
// Three bars of 3/4, then 4/4: bar lines at 0, 3, 6, 9, 13, 17, 21, 25, 29, 33...
const std::vector<Meter> threeFourThriceThenFourFour{ { 1, 3, 4 }, { 4, 4, 4 } };

// A block as a host reports it, playing or stopped, and the bar and beat the client must see.
struct Step
{
    bool playing;
    double ppq;
    double barStart;
    int num, den;
    int bar, beat;
};

constexpr bool playing = true;
constexpr bool stopped = false;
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

            const auto text = textAfterBlock (p, head, block, true, b.ppq, b.barStart, b.num, b.den);
            const auto parsed = juce::JSON::parse (text);
            EXPECT_EQ (static_cast<int> (parsed["bar"]), b.bar) << text;
            EXPECT_EQ (static_cast<int> (parsed["beat"]), b.beat) << text;

            if (sequence.hostIsConsistent)
                EXPECT_EQ (text, hostTransportText (b));
        }

        p.setPlayHead (nullptr);
    }
}

// A host whose bar start lies in the bar at the position is right, and gets exactly its
// own text however the cursor moves: a bar start keeping pace with a stopped cursor is
// a cursor moved from bar line to bar line, and bar lines after a meter change lie off
// the grid of the meter in effect.
TEST (BarAndBeat, ACorrectHostGetsItsOwnBarStartWhereverTheCursorGoes)
{
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };

    std::vector<Case> cases;

    for (const auto isPlaying : { stopped, playing })
    {
        const auto* movedTo = isPlaying ? "playing, moved to bar lines" : "stopped, moved to bar lines";
        const auto* moved = isPlaying ? "playing, moved within bars" : "stopped, moved within bars";

        cases.push_back ({ movedTo,
                           { { isPlaying, 0.0, 0.0, 3, 4, 1, 1 },
                             { isPlaying, 10.0, 10.0, 4, 4, 4, 1 },
                             { isPlaying, 10.0, 10.0, 4, 4, 4, 1 },
                             { isPlaying, 3.0, 3.0, 3, 4, 2, 1 },
                             { isPlaying, 6.0, 6.0, 4, 4, 3, 1 },
                             { isPlaying, 10.0, 10.0, 4, 4, 4, 1 },
                             { isPlaying, 14.0, 14.0, 4, 4, 5, 1 },
                             { isPlaying, 3.0, 3.0, 3, 4, 2, 1 } } });
        cases.push_back ({ moved,
                           { { isPlaying, 11.5, 10.0, 4, 4, 4, 2 },
                             { isPlaying, 4.0, 3.0, 3, 4, 2, 2 },
                             { isPlaying, 14.0, 14.0, 4, 4, 5, 1 },
                             { isPlaying, 7.25, 6.0, 4, 4, 3, 2 },
                             { isPlaying, 10.0, 10.0, 4, 4, 4, 1 } } });
    }

    // Blocks a bar long land on every bar line: a bar start moving as far as the
    // position, by exactly the shorter bar, is still a bar line's, and a jump after
    // them still gets the host's own.
    cases.push_back ({ "playing in blocks a bar long, then jumping",
                       { { playing, 0.0, 0.0, 3, 4, 1, 1 },
                         { playing, 3.0, 3.0, 3, 4, 2, 1 },
                         { playing, 6.0, 6.0, 4, 4, 3, 1 },
                         { playing, 10.0, 10.0, 4, 4, 4, 1 },
                         { playing, 14.0, 14.0, 4, 4, 5, 1 },
                         { playing, 3.0, 3.0, 3, 4, 2, 1 },
                         { playing, 10.0, 10.0, 4, 4, 4, 1 } } });

    // A position derived apart from the bar start straddles the bar line by a hair.
    cases.push_back ({ "playing a hair either side of a bar line, then jumping",
                       { { playing, 10.0 - 6.0e-7, 10.0, 4, 4, 4, 1 },
                         { playing, 10.0 + 6.0e-7, 10.0, 4, 4, 4, 1 },
                         { playing, 0.0, 0.0, 3, 4, 1, 1 },
                         { playing, 10.0, 10.0, 4, 4, 4, 1 } } });

    for (const auto& c : cases)
    {
        QuorvaneProcessor p;
        p.prepareToPlay (48000.0, 512);
        FakePlayHead head;
        p.setPlayHead (&head);
        auto block = makeBlock (2, 512);

        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            const auto& s = c.steps[i];
            SCOPED_TRACE (std::string (c.name) + ", block " + std::to_string (i) + " at " + std::to_string (s.ppq));

            const auto text = textAfterBlock (p, head, block, s.playing, s.ppq, s.barStart, s.num, s.den);
            EXPECT_EQ (text, textForBarLine (s.playing, s.ppq, s.barStart, s.num, s.den));
            EXPECT_EQ (fieldOf (text, "bar"), s.bar) << text;
            EXPECT_EQ (fieldOf (text, "beat"), s.beat) << text;
        }

        p.setPlayHead (nullptr);
    }
}

// Played on without a jump, the music since the last good bar line places every later
// one, through meter changes: a host with a wrong bar start reads as one with the true.
TEST (BarAndBeat, PlayingOnCarriesTheBarLineThroughMeterChanges)
{
    using Form = double (*) (const BarAt&, double);
    const Form ardour = [] (const BarAt& bar, double) { return 4.0 * bar.number; };
    const Form qtractor = [] (const BarAt&, double ppq) { return ppq; };
    const Form correct = [] (const BarAt& bar, double) { return bar.line; };

    // A quarter note is 24000 frames at 48 kHz and 120 bpm. Blocks of 512 frames never
    // land on a bar line; blocks of a quarter of a quarter always do.
    constexpr int framesPerQuarter = 24000;

    struct Case
    {
        const char* name;
        Form form;
        const std::vector<Meter>& song;
        int framesPerBlock;
    };

    const std::vector<Case> cases{
        { "bar number times four, 4/4 then 3/4, quarter steps", ardour, fourFourThenThreeFour, 6000 },
        { "bar number times four, 4/4 then 3/4, 512 frames", ardour, fourFourThenThreeFour, 512 },
        { "bar number times four, 3/4 twice then 4/4", ardour, threeFourTwiceThenFourFour, 6000 },
        { "position as bar start, 3/4 twice then 4/4", qtractor, threeFourTwiceThenFourFour, 6000 },
        { "position as bar start, 4/4 then 3/4, 512 frames", qtractor, fourFourThenThreeFour, 512 },
        { "true bar lines, 4/4 then 3/4", correct, fourFourThenThreeFour, 6000 },
    };

    for (const auto& c : cases)
    {
        QuorvaneProcessor p;
        p.prepareToPlay (48000.0, 512);
        FakePlayHead head;
        p.setPlayHead (&head);
        auto block = makeBlock (2, 512);
        auto lastBar = 0;

        for (int i = 0; i * c.framesPerBlock <= 20 * framesPerQuarter; ++i)
        {
            // Whole before dividing, so that a block on a bar line is exactly on it.
            const auto ppq = (double) (i * c.framesPerBlock) / framesPerQuarter;
            const auto bar = barAt (c.song, ppq);
            SCOPED_TRACE (std::string (c.name) + ", block at " + std::to_string (ppq));

            EXPECT_EQ (textAfterBlock (p, head, block, true, ppq, c.form (bar, ppq), bar.num, bar.den),
                       textForBarLine (true, ppq, bar.line, bar.num, bar.den));
            lastBar = bar.number;
        }

        EXPECT_GE (lastBar, 6) << c.name << ": the blocks ended before the meter change lay behind";
        p.setPlayHead (nullptr);
    }
}

// A jump leaves the meters in between unknown: a host with a wrong bar start then gets
// the current meter's grid, and playing on carries the bar line from there.
TEST (BarAndBeat, AJumpWithAWrongBarStartFallsBackToTheCurrentMetersGrid)
{
    // The bar start handed on must be the grid's after a jump, the true bar line otherwise.
    struct Row
    {
        Step step;
        double barLine;
    };

    // The bar number times four, in 4/4 then 3/4 from bar 3 (bar lines 0, 4, 8, 11, 14, 17, 20).
    const std::vector<Row> rows{
        { { playing, 0.0, 4.0, 4, 4, 1, 1 }, 0.0 },
        { { playing, 3.0, 4.0, 4, 4, 1, 4 }, 0.0 },
        { { playing, 6.0, 8.0, 4, 4, 2, 3 }, 4.0 },
        { { playing, 9.0, 12.0, 3, 4, 4, 2 }, 8.0 }, // the message's rounding reads 8 / 3 as bar 4
        { { playing, 11.5, 16.0, 3, 4, 5, 1 }, 11.0 },
        { { stopped, 11.5, 16.0, 3, 4, 5, 1 }, 11.0 },
        { { stopped, 18.5, 24.0, 3, 4, 7, 1 }, 18.0 }, // jumped: floor (18.5 / 3) * 3, not 17
        { { playing, 18.5, 24.0, 3, 4, 7, 1 }, 18.0 },
        { { playing, 20.75, 28.0, 3, 4, 7, 3 }, 18.0 },
        { { playing, 21.25, 28.0, 3, 4, 8, 1 }, 21.0 }, // carried on from the grid
        { { stopped, 5.0, 8.0, 4, 4, 2, 2 }, 4.0 },     // back into 4/4, where the grid is true
        { { playing, 7.5, 8.0, 4, 4, 2, 4 }, 4.0 },
        { { playing, 8.25, 12.0, 3, 4, 4, 1 }, 8.0 },
        { { playing, 10.5, 12.0, 3, 4, 4, 3 }, 8.0 },
        { { playing, 11.0, 16.0, 3, 4, 5, 1 }, 11.0 },
    };

    QuorvaneProcessor p;
    p.prepareToPlay (48000.0, 512);
    FakePlayHead head;
    p.setPlayHead (&head);
    auto block = makeBlock (2, 512);

    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& s = rows[i].step;
        SCOPED_TRACE ("block " + std::to_string (i) + " at " + std::to_string (s.ppq));

        const auto text = textAfterBlock (p, head, block, s.playing, s.ppq, s.barStart, s.num, s.den);
        EXPECT_EQ (text, textForBarLine (s.playing, s.ppq, rows[i].barLine, s.num, s.den));
        EXPECT_EQ (fieldOf (text, "bar"), s.bar) << text;
        EXPECT_EQ (fieldOf (text, "beat"), s.beat) << text;
    }

    p.setPlayHead (nullptr);
}

// After a locate, a host handing on the bar number times four steps that value in the
// first block that starts in each new bar. Wherever the blocks fall against the bar
// lines, every message from the first bar line on is a correct host's, and before it
// the current meter's grid: also where the position passes a power of two, and a line
// placed off the beats would lose a beat to rounding.
TEST (BarAndBeat, AfterALocateTheStepsOfTheBarNumberFormPlaceTheBarLines)
{
    // 120 bpm at 48 kHz, in blocks of 10 ms.
    constexpr long long framesPerQuarter = 24000;
    constexpr long long blockFrames = 480;

    // Bar lines at 0, 3.5, 7.5, 11.5, 15.5, 19.5: none on a beat of 4/4.
    const std::vector<Meter> sevenEightThenFourFour{ { 1, 7, 8 }, { 2, 4, 4 } };

    struct Case
    {
        const char* name;
        const std::vector<Meter>& song;
        double locatedTo, playedTo;
    };

    const std::vector<Case> cases{
        { "4/4 twice, then 3/4: a bar line at 14, beats past 16", fourFourThenThreeFour, 12.5, 19.5 },
        { "3/4 thrice, then 4/4: a bar line at 29, beats past 32", threeFourThriceThenFourFour, 26.5, 34.5 },
        { "a bar of 7/8, then 4/4: a bar line at 15.5, beats past 16", sevenEightThenFourFour, 13.0, 21.0 },
    };

    QuorvaneProcessor p;
    p.prepareToPlay (48000.0, 512);
    FakePlayHead head;
    p.setPlayHead (&head);
    auto block = makeBlock (2, 512);

    const auto run = [&] (const std::vector<Meter>& song, bool isPlaying, double ppq)
    {
        const auto bar = barAt (song, ppq);
        return textAfterBlock (p, head, block, isPlaying, ppq, 4.0 * bar.number, bar.num, bar.den);
    };

    for (const auto& c : cases)
    {
        for (long long offset = 0; offset < blockFrames; offset += 7)
        {
            SCOPED_TRACE (std::string (c.name) + ", located " + std::to_string (offset) + " frames past " +
                          std::to_string (c.locatedTo));

            const auto startFrame = std::llround (c.locatedTo * framesPerQuarter) + offset;
            const auto startBar = barAt (c.song, (double) startFrame / framesPerQuarter);
            const auto firstLine = startBar.line + startBar.num * 4.0 / startBar.den;

            run (c.song, stopped, 0.0);
            run (c.song, stopped, (double) startFrame / framesPerQuarter);

            auto wrong = 0, known = 0;
            std::string firstWrong;

            for (auto frame = startFrame; frame <= std::llround (c.playedTo * framesPerQuarter); frame += blockFrames)
            {
                const auto ppq = (double) frame / framesPerQuarter;
                const auto bar = barAt (c.song, ppq);
                const auto length = bar.num * 4.0 / bar.den;
                const auto isKnown = ppq >= firstLine;
                const auto line = isKnown ? bar.line : std::floor (ppq / length) * length;
                const auto text = run (c.song, playing, ppq);
                known += isKnown ? 1 : 0;

                if (text != textForBarLine (playing, ppq, line, bar.num, bar.den) && ++wrong == 1)
                    firstWrong = "at " + std::to_string (ppq) + ": " + text.toStdString();
            }

            EXPECT_EQ (wrong, 0) << firstWrong;
            EXPECT_GE (known, 200) << "too few blocks past the first bar line";
        }
    }

    p.setPlayHead (nullptr);
}

// A change of an unused bar start marks a bar line only after two playing blocks that
// held it, played on without a jump; until then the current meter's grid stands. An
// edit of the meter at rest leaves no bar line of the old meter behind.
TEST (BarAndBeat, OnlyAStepInPlayMarksABarLineAndAMeterEditAtRestDropsTheOldOnes)
{
    // The bar start handed on must be this bar line: the true one once a step marked it.
    struct Row
    {
        Step step;
        double barLine;
    };

    struct Sequence
    {
        const char* name;
        std::vector<Row> rows;
    };

    // The bar number times four, in three bars of 3/4 then 4/4 (bar lines 9, 13, 17, 21, 25).
    const std::vector<Sequence> sequences{
        { "dragged while stopped, a block at each place, across the bar line at 13",
          { { { stopped, 12.5, 16.0, 4, 4, 4, 1 }, 12.0 },
            { { stopped, 12.6, 16.0, 4, 4, 4, 1 }, 12.0 },
            { { stopped, 12.7, 16.0, 4, 4, 4, 1 }, 12.0 },
            { { stopped, 15.5, 20.0, 4, 4, 4, 4 }, 12.0 },
            { { playing, 15.5, 20.0, 4, 4, 4, 4 }, 12.0 },
            { { playing, 15.52, 20.0, 4, 4, 4, 4 }, 12.0 },
            { { playing, 16.0, 20.0, 4, 4, 5, 1 }, 16.0 },
            { { playing, 17.0, 24.0, 4, 4, 5, 1 }, 17.0 }, // the step
            { { playing, 18.5, 24.0, 4, 4, 5, 2 }, 17.0 } } },
        { "a jump of more than a bar while playing, before the bar start changes",
          { { { playing, 12.5, 16.0, 4, 4, 4, 1 }, 12.0 },
            { { playing, 12.52, 16.0, 4, 4, 4, 1 }, 12.0 },
            { { playing, 12.54, 16.0, 4, 4, 4, 1 }, 12.0 },
            { { playing, 21.3, 28.0, 4, 4, 6, 2 }, 20.0 },
            { { playing, 21.32, 28.0, 4, 4, 6, 2 }, 20.0 },
            { { playing, 24.98, 28.0, 4, 4, 7, 1 }, 24.0 },
            { { playing, 25.0, 32.0, 4, 4, 7, 1 }, 25.0 }, // the step
            { { playing, 26.5, 32.0, 4, 4, 7, 2 }, 25.0 } } },
        { "a jump while playing whose first block still has the old bar start",
          { { { playing, 10.5, 16.0, 4, 4, 3, 3 }, 8.0 },
            { { playing, 10.52, 16.0, 4, 4, 3, 3 }, 8.0 },
            { { playing, 21.3, 16.0, 4, 4, 6, 2 }, 20.0 },
            { { playing, 21.32, 28.0, 4, 4, 6, 2 }, 20.0 },
            { { playing, 21.34, 28.0, 4, 4, 6, 2 }, 20.0 },
            { { playing, 24.98, 28.0, 4, 4, 7, 1 }, 24.0 },
            { { playing, 25.0, 32.0, 4, 4, 7, 1 }, 25.0 } } }, // the step
        { "the bar start changing in the second playing block",
          { { { stopped, 16.98, 20.0, 4, 4, 5, 1 }, 16.0 },
            { { playing, 16.98, 20.0, 4, 4, 5, 1 }, 16.0 },
            { { playing, 17.0, 24.0, 4, 4, 5, 2 }, 16.0 },
            { { playing, 17.02, 24.0, 4, 4, 5, 2 }, 16.0 },
            { { playing, 20.98, 24.0, 4, 4, 6, 1 }, 20.0 },
            { { playing, 21.0, 28.0, 4, 4, 6, 1 }, 21.0 }, // the step
            { { playing, 22.0, 28.0, 4, 4, 6, 2 }, 21.0 } } },
        // 4/4 edited to 3/4 at rest: the whole song is 3/4 now.
        { "the meter edited at rest, the bar number times four",
          { { { stopped, 5.0, 8.0, 4, 4, 2, 2 }, 4.0 },
            { { stopped, 5.0, 8.0, 3, 4, 2, 3 }, 3.0 },
            { { playing, 5.0, 8.0, 3, 4, 2, 3 }, 3.0 },
            { { playing, 5.5, 8.0, 3, 4, 2, 3 }, 3.0 },
            { { playing, 6.0, 12.0, 3, 4, 3, 1 }, 6.0 },
            { { playing, 8.5, 12.0, 3, 4, 3, 3 }, 6.0 },
            { { playing, 9.25, 16.0, 3, 4, 4, 1 }, 9.0 } } },
    };

    for (const auto& sequence : sequences)
    {
        QuorvaneProcessor p;
        p.prepareToPlay (48000.0, 512);
        FakePlayHead head;
        p.setPlayHead (&head);
        auto block = makeBlock (2, 512);

        for (size_t i = 0; i < sequence.rows.size(); ++i)
        {
            const auto& s = sequence.rows[i].step;
            SCOPED_TRACE (std::string (sequence.name) + ", block " + std::to_string (i) + " at " +
                          std::to_string (s.ppq));

            const auto text = textAfterBlock (p, head, block, s.playing, s.ppq, s.barStart, s.num, s.den);
            EXPECT_EQ (text, textForBarLine (s.playing, s.ppq, sequence.rows[i].barLine, s.num, s.den));
            EXPECT_EQ (fieldOf (text, "bar"), s.bar) << text;
            EXPECT_EQ (fieldOf (text, "beat"), s.beat) << text;
        }

        p.setPlayHead (nullptr);
    }

    // With no bar start at all, the edit at rest is all there is to go by.
    QuorvaneProcessor p;
    p.prepareToPlay (48000.0, 512);
    FakePlayHead head;
    p.setPlayHead (&head);
    auto block = makeBlock (2, 512);

    EXPECT_EQ (textAfterBlock (p, head, block, stopped, 5.0, std::nullopt, 4, 4),
               textForBarLine (stopped, 5.0, 4.0, 4, 4));
    EXPECT_EQ (textAfterBlock (p, head, block, stopped, 5.0, std::nullopt, 3, 4),
               textForBarLine (stopped, 5.0, 3.0, 3, 4));
    EXPECT_EQ (textAfterBlock (p, head, block, playing, 6.5, std::nullopt, 3, 4),
               textForBarLine (playing, 6.5, 6.0, 3, 4));
    p.setPlayHead (nullptr);
}

// A host shown, while playing, to report its position as the bar start stays known as
// one when it stops, its cursor moves and it plays again.
TEST (BarAndBeat, ThePositionAsTheBarStartIsFollowedThroughStopsAndMoves)
{
    const std::vector<Step> steps{
        { playing, 0.0, 0.0, 4, 4, 1, 1 },     { playing, 0.5, 0.5, 4, 4, 1, 1 },
        { playing, 1.0, 1.0, 4, 4, 1, 2 },     { playing, 4.25, 4.25, 4, 4, 2, 1 },
        { stopped, 4.25, 4.25, 4, 4, 2, 1 },   { stopped, 6.3, 6.3, 4, 4, 2, 3 },
        { stopped, 9.5, 9.5, 4, 4, 3, 2 },     { stopped, 2.0, 2.0, 4, 4, 1, 3 },
        { stopped, 21.25, 21.25, 4, 4, 6, 2 }, { playing, 21.25, 21.25, 4, 4, 6, 2 },
        { playing, 21.5, 21.5, 4, 4, 6, 2 },   { playing, 24.1, 24.1, 4, 4, 7, 1 },
        { stopped, 24.1, 24.1, 4, 4, 7, 1 },   { stopped, 27.0, 27.0, 4, 4, 7, 4 },
    };

    QuorvaneProcessor p;
    p.prepareToPlay (48000.0, 512);
    FakePlayHead head;
    p.setPlayHead (&head);
    auto block = makeBlock (2, 512);

    for (size_t i = 0; i < steps.size(); ++i)
    {
        const auto& s = steps[i];
        SCOPED_TRACE ("block " + std::to_string (i) + " at " + std::to_string (s.ppq));

        const auto text = textAfterBlock (p, head, block, s.playing, s.ppq, s.barStart, s.num, s.den);
        EXPECT_EQ (fieldOf (text, "bar"), s.bar) << text;
        EXPECT_EQ (fieldOf (text, "beat"), s.beat) << text;
    }

    p.setPlayHead (nullptr);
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

namespace
{
using SongBars::BarStartForm;
using SongBars::HostReport;
using SongBars::Reading;

/*  A host's roll through the processor's callback in blocks of one size, and what a
    client reads after each block: the bar and beat of the transport message made
    from what the callback stored.
*/
class BlockRoll final
{
public:
    BlockRoll (double rateToUse, int framesPerBlock) : rate (rateToUse), block (makeBlock (2, framesPerBlock))
    {
        p.prepareToPlay (rate, framesPerBlock);
        p.setPlayHead (&head);
    }

    ~BlockRoll() { p.setPlayHead (nullptr); }

    // How far a block moves at this tempo, in quarter notes.
    double move (double bpm) const { return block.getNumSamples() * bpm / (60.0 * rate); }

    Reading run (bool playing, double bpm, const HostReport& report)
    {
        juce::AudioPlayHead::PositionInfo position;
        position.setIsPlaying (playing);
        position.setBpm (bpm);
        position.setPpqPosition (report.ppq);
        if (report.hasBarStart)
            position.setPpqPositionOfLastBarStart (report.barStart);
        position.setTimeSignature (juce::AudioPlayHead::TimeSignature{ report.num, report.den });
        head.position = position;
        process (p, block);

        const auto text = storedTransportText (p.bridge);
        return { fieldOf (text, "bar"), fieldOf (text, "beat") };
    }

    // The bar start the last block handed on.
    double barStart() const { return BridgeServerProbe::transport (p.bridge).barStartPpq; }

private:
    QuorvaneProcessor p;
    FakePlayHead head;
    double rate;
    juce::AudioBuffer<float> block;
};

// Counts the blocks whose reading is wrong, and tells the first few.
struct Tally
{
    int checked = 0, wrong = 0;
    std::string firstWrong;

    void check (const std::vector<Meter>& song, const HostReport& report, const Reading& got, double handedOn)
    {
        ++checked;

        if (SongBars::readsAsTheSong (song, report.ppq, report.num, report.den, got))
            return;

        if (++wrong <= 3)
        {
            const auto want =
                SongBars::readingOnBarLine (report.ppq, SongBars::lineAt (song, report.ppq), report.num, report.den);
            firstWrong += "\n  at " + juce::String (report.ppq, 12).toStdString() + " in " +
                          std::to_string (report.num) + "/" + std::to_string (report.den) + ": " +
                          std::to_string (got.bar) + "|" + std::to_string (got.beat) + ", want " +
                          std::to_string (want.bar) + "|" + std::to_string (want.beat) + " (bar start " +
                          juce::String (handedOn, 9).toStdString() + ")";
        }
    }
};

// Bar lines at 0, 4, 8, 11, 14, 17...
const std::vector<Meter> fourFourTwiceThenThreeFour{ { 1, 4, 4 }, { 3, 3, 4 } };
} // namespace

// A host whose bar start cannot be used, playing through a meter change whose bar line
// falls at the edge between two blocks: a hair before or after a block's start, up to
// half a block off, with the meter reported on time, a block early or a block late.
// The carried bar line must go on in the new meter, in every block from the song's start.
TEST (BarAndBeat, AMeterChangeAtABlocksEdgeChangesOnTheCarriedBarLine)
{
    struct Change
    {
        const char* name;
        const std::vector<Meter>& song;
        double line;
    };

    const std::vector<Change> changes{
        { "3/4 to 4/4 at 9", threeFourThriceThenFourFour, 9.0 },
        { "4/4 to 3/4 at 8", fourFourTwiceThenThreeFour, 8.0 },
    };

    // Which block reports the new meter first: the one that starts on or after the
    // bar line, the one before it, or the one after it.
    const std::vector<std::pair<const char*, int>> timings{ { "on time", 0 },
                                                            { "a block early", 1 },
                                                            { "a block late", -1 } };

    std::vector<double> offsets{ 0.0 };

    for (const auto size :
         { 1.0e-9, 1.0e-8, 1.0e-7, 5.0e-7, 1.0e-6, 2.0e-6, 1.0e-5, 1.0e-4, 1.0e-3, 2.0e-3, 5.0e-3, 1.0e-2 })
    {
        offsets.push_back (size);
        offsets.push_back (-size);
    }

    constexpr double bpm = 120.0;

    for (const auto form : { BarStartForm::none, BarStartForm::position })
    {
        for (const auto& change : changes)
        {
            for (const auto& [timingName, blocksEarly] : timings)
            {
                for (const auto offset : offsets)
                {
                    SCOPED_TRACE (std::string (SongBars::nameOf (form)) + ", " + change.name + ", meter " + timingName +
                                  ", a block starting " + juce::String (offset, 9).toStdString() + " off the line");

                    // 480 frames at 48 kHz: 0.02 quarter notes a block. The roll starts
                    // within the song's first block, so that one block starts at the
                    // offset; the position is summed block by block, as hosts do.
                    BlockRoll roll (48000.0, 480);
                    const auto move = roll.move (bpm);
                    auto ppq = std::fmod (change.line + offset, move);
                    Tally tally;

                    for (; ppq < change.line + 8.0; ppq += move)
                    {
                        auto report = SongBars::hostReport (change.song, form, ppq + blocksEarly * move, ppq);

                        if (form == BarStartForm::position)
                            report.barStart = ppq;

                        const auto got = roll.run (true, bpm, report);
                        tally.check (change.song, report, got, roll.barStart());
                    }

                    EXPECT_EQ (tally.wrong, 0)
                        << tally.wrong << " of " << tally.checked << " blocks wrong" << tally.firstWrong;
                }
            }
        }
    }
}

namespace
{
// 4/4 twice, 5/4 twice, 3/4 twice, 12/8 twice, then 7/8: bar lines at 0, 4, 8, 13,
// 18, 21, 24, 30, 36, 39.5, 43...
const std::vector<Meter> shortAndLongMeters{ { 1, 4, 4 }, { 3, 5, 4 }, { 5, 3, 4 }, { 7, 12, 8 }, { 9, 7, 8 } };

// A stretch of play: from a position (NaN: on from where the last one stopped) to
// another, at a tempo.
struct Stretch
{
    double from, to, bpm;
};

constexpr double onFromThere = std::numeric_limits<double>::quiet_NaN();
} // namespace

// Hosts that give a true bar start in their own ways must read as the song in every
// block, whatever they have shown before: a bar start that runs a block behind, one
// and a position a hair either side of each bar line, the bar start of the block's
// end when a block crosses a bar line, a loop, a pre-roll before the song's start,
// tempo changes. None of them may be taken for a host whose bar start is none.
TEST (BarAndBeat, CorrectHostsAreBelievedInEveryMeterAndEveryWayOfPlaying)
{
    // The report of a block at position ppq that moves `move` quarter notes; k counts the blocks.
    using Report = HostReport (*) (double ppq, double move, long k);

    struct Case
    {
        const char* name;
        Report report;
        std::vector<Stretch> stretches;
        int framesPerBlock = 512;
    };

    const auto song = [] { return shortAndLongMeters; };
    const Report onTime = [] (double ppq, double, long)
    { return SongBars::hostReport (shortAndLongMeters, BarStartForm::trueLine, ppq, ppq); };

    const std::vector<Case> cases{
        { "the true bar start", onTime, { { 0.0, 46.0, 120.0 } } },
        { "a bar start a block behind",
          [] (double ppq, double move, long)
          {
              auto report = SongBars::hostReport (shortAndLongMeters, BarStartForm::trueLine, ppq, ppq);
              report.barStart = SongBars::lineAt (shortAndLongMeters, ppq - move);
              return report;
          },
          { { 0.0, 46.0, 120.0 } } },
        { "a hair either side of every bar line",
          [] (double ppq, double, long k)
          {
              const auto hair = k % 2 == 0 ? 1.0e-9 : -1.0e-9;
              auto report = SongBars::hostReport (shortAndLongMeters, BarStartForm::trueLine, ppq, ppq + hair);
              report.barStart -= hair;
              return report;
          },
          { { 0.0, 46.0, 120.0 } },
          // 0.25 quarter notes a block: every bar line falls on a block's start.
          6000 },
        { "the bar start of the block's end",
          [] (double ppq, double move, long)
          {
              auto report = SongBars::hostReport (shortAndLongMeters, BarStartForm::trueLine, ppq, ppq);
              report.barStart = SongBars::lineAt (shortAndLongMeters, ppq + move * (1.0 - 1.0e-9));
              return report;
          },
          { { 0.0, 46.0, 120.0 } } },
        { "the bar start of the block's end, in blocks of 4096 frames",
          [] (double ppq, double move, long)
          {
              auto report = SongBars::hostReport (shortAndLongMeters, BarStartForm::trueLine, ppq, ppq);
              report.barStart = SongBars::lineAt (shortAndLongMeters, ppq + move * (1.0 - 1.0e-9));
              return report;
          },
          { { 0.0, 46.0, 180.0 } },
          4096 },
        { "a loop over the 5/4 and 3/4 bars, back to a bar line and to mid-bar",
          onTime,
          { { 0.0, 24.0, 120.0 }, { 8.0, 24.0, 120.0 }, { 15.5, 24.0, 120.0 }, { 8.0, 31.0, 120.0 } } },
        { "a pre-roll of a bar", onTime, { { -4.0, 26.0, 120.0 } } },
        { "tempo changes",
          onTime,
          { { 0.0, 9.0, 120.0 },
            { onFromThere, 19.0, 63.0 },
            { onFromThere, 33.0, 207.0 },
            { onFromThere, 46.0, 90.0 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BlockRoll roll (48000.0, c.framesPerBlock);
        Tally tally;
        long k = 0;
        auto ppq = 0.0;

        // Stopped at the first position, then played.
        roll.run (false, c.stretches.front().bpm, c.report (c.stretches.front().from, 0.0, k));

        for (const auto& stretch : c.stretches)
        {
            const auto move = roll.move (stretch.bpm);

            if (!std::isnan (stretch.from))
                ppq = stretch.from;

            for (; ppq < stretch.to; ppq += move, ++k)
            {
                const auto report = c.report (ppq, move, k);
                const auto got = roll.run (true, stretch.bpm, report);
                tally.check (song(), report, got, roll.barStart());
            }
        }

        EXPECT_EQ (tally.wrong, 0) << tally.wrong << " of " << tally.checked << " blocks wrong" << tally.firstWrong;
        EXPECT_GT (tally.checked, 150);
    }
}

// A host handing on the bar number times four in meters longer than four quarter notes,
// where that value often falls inside the bar at the position. Rolled from the song's
// start, every block must read as the song; after a stopped locate, every block from the
// first bar line after the point. A host giving the true bar start reads as the song
// throughout, in the same songs.
TEST (BarAndBeat, TheBarNumberTimesFourIsNotBelievedInLongMeters)
{
    const auto songs = SongBars::longMeterSongs();

    constexpr double bpm = 120.0;
    constexpr double playFor = 40.0;

    for (const auto form : { BarStartForm::barNumberTimesFour, BarStartForm::trueLine })
    {
        for (const auto& song : songs)
        {
            // Rolled from the song's start, then located while stopped to a tenth of the
            // way into several bars, the fresh processor not having played before.
            std::vector<double> starts{ 0.0 };

            for (auto bar = SongBars::barAt (song.meters, 0.0); bar.line < 36.0;
                 bar = SongBars::barAt (song.meters, bar.line + SongBars::lengthOf (bar.num, bar.den)))
                starts.push_back (bar.line + 0.1 * SongBars::lengthOf (bar.num, bar.den) + 0.003);

            for (const auto start : starts)
            {
                SCOPED_TRACE (std::string (SongBars::nameOf (form)) + ", " + song.name + ", from " +
                              std::to_string (start));

                BlockRoll roll (48000.0, 480);
                const auto move = roll.move (bpm);
                const auto atStart = SongBars::barAt (song.meters, start);
                const auto known = start == 0.0 ? 0.0 : atStart.line + SongBars::lengthOf (atStart.num, atStart.den);
                Tally tally;

                roll.run (false, bpm, SongBars::hostReport (song.meters, form, 0.0, 0.0));
                roll.run (false, bpm, SongBars::hostReport (song.meters, form, start, start));

                for (auto ppq = start; ppq < start + playFor; ppq += move)
                {
                    const auto report = SongBars::hostReport (song.meters, form, ppq, ppq);
                    const auto got = roll.run (true, bpm, report);

                    if (form == BarStartForm::trueLine || ppq >= known - 1.0e-9)
                        tally.check (song.meters, report, got, roll.barStart());
                }

                EXPECT_EQ (tally.wrong, 0)
                    << tally.wrong << " of " << tally.checked << " blocks wrong" << tally.firstWrong;
                EXPECT_GT (tally.checked, 1000);
            }
        }
    }
}
