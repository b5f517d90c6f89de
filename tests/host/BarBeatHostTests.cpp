#include "Deadline.h"
#include "HostRolls.h"
#include "HostedPlugin.h"
#include "PluginConnection.h"
#include "SongBars.h"
#include "TestPlayHead.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <set>
#include <sstream>

namespace
{
void moveCursor (TestPlayHead& head, double ppq, double barStart, int num, int den)
{
    head.position.setPpqPosition (ppq);
    head.position.setPpqPositionOfLastBarStart (barStart);
    head.position.setTimeSignature (juce::AudioPlayHead::TimeSignature{ num, den });
}

using SongBars::Meter;

using SongBars::BarStartForm;

// The rig's 120 bpm at 48 kHz.
constexpr long long framesPerQuarter = 24000;

double ppqAtFrame (long long frame) { return (double) frame / (double) framesPerQuarter; }

// The play head at a position of the song, with its meter and the bar start in the host's form.
void showSong (TestPlayHead& head, const std::vector<Meter>& song, BarStartForm form, bool playing, double ppq)
{
    const auto bar = SongBars::barAt (song, ppq);
    head.position.setIsPlaying (playing);
    head.position.setPpqPosition (ppq);
    head.position.setTimeSignature (juce::AudioPlayHead::TimeSignature{ bar.num, bar.den });
    head.position.setPpqPositionOfLastBarStart (form == BarStartForm::barNumberTimesFour
                                                    ? juce::Optional<double> (4.0 * bar.number)
                                                    : juce::Optional<double>());
}

// The first blocks of a roll that start on or after each beat line of the song up to
// the roll's end, and the blocks just before them: where a bar line a block off shows.
std::vector<long long> blocksAroundBeatLines (const std::vector<Meter>& song, long long startFrame, long long endFrame)
{
    const auto blockFrames = (long long) PlayHeadRig::blockFrames;
    std::set<long long> blocks{ 0 };

    for (auto bar = SongBars::barAt (song, ppqAtFrame (startFrame)); ppqAtFrame (endFrame) >= bar.line;
         bar = SongBars::barAt (song, bar.line + SongBars::lengthOf (bar.num, bar.den)))
    {
        for (int beat = 0; beat < bar.num; ++beat)
        {
            const auto beatFrame = std::llround ((bar.line + beat * 4.0 / bar.den) * framesPerQuarter);

            if (beatFrame <= startFrame || beatFrame > endFrame)
                continue;

            const auto first = (beatFrame - startFrame + blockFrames - 1) / blockFrames;
            blocks.insert (first - 1);
            blocks.insert (first);
        }
    }

    return { blocks.begin(), blocks.end() };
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

// A host whose bar start is never usable: the cursor is located while stopped, or the
// song's meter is edited with the cursor at rest, and the song plays. Every playing
// transport message the client receives is compared with the one a host giving the
// song's true bar line would produce. Where nothing can be known yet, before the
// first bar line after a locate, it must be the current meter's grid from the song's
// start, and nothing else guessed.
TEST_F (HostBarAndBeat, LocatedOrMeterEditedAtRestThenPlayedTheBarsFollowTheSong)
{
    // Bar lines at 0, 3, 6, 9, 13, 17, 21.
    const std::vector<Meter> threeFourThriceThenFourFour{ { 1, 3, 4 }, { 4, 4, 4 } };
    // Bar lines at 0, 4, 8, 11, 14, 17, 20.
    const std::vector<Meter> fourFourTwiceThenThreeFour{ { 1, 4, 4 }, { 3, 3, 4 } };
    const std::vector<Meter> fourFour{ { 1, 4, 4 } };
    const std::vector<Meter> threeFour{ { 1, 3, 4 } };

    // A stopped host repeats its position block after block.
    struct Rest
    {
        double ppq;
        int blocks = 3;
    };

    struct Roll
    {
        const char* name;
        BarStartForm form;
        std::vector<Meter> song;
        // Where the stopped cursor goes, in turn, after the song's start.
        std::vector<Rest> restsAt;
        // The song's meters after an edit at the last rest, if any.
        std::optional<std::vector<Meter>> editedTo;
        double playTo;
    };

    // 173 frames past a beat: no block of the roll starts on a bar line.
    const auto offTheBlocks = 173.0 / framesPerQuarter;
    constexpr auto ardour = BarStartForm::barNumberTimesFour;
    constexpr auto none = BarStartForm::none;

    const std::vector<Roll> rolls{
        { "located on a bar line into a longer meter", ardour, threeFourThriceThenFourFour, { { 13.0 } }, {}, 21.5 },
        { "located mid-bar into a longer meter", ardour, threeFourThriceThenFourFour, { { 14.5 } }, {}, 21.5 },
        { "located mid-bar, off the blocks' grid",
          ardour,
          threeFourThriceThenFourFour,
          { { 14.5 + offTheBlocks } },
          {},
          21.5 },
        { "located on a bar line into a shorter meter", ardour, fourFourTwiceThenThreeFour, { { 14.0 } }, {}, 21.5 },
        { "located mid-bar into a shorter meter", ardour, fourFourTwiceThenThreeFour, { { 15.5 } }, {}, 21.5 },
        // Dragged on while stopped, a block at each place, then let go past the bar
        // line at 13: no bar line to take.
        { "located, dragged, then moved on across a bar line",
          ardour,
          threeFourThriceThenFourFour,
          { { 12.5 }, { 12.6, 1 }, { 12.7, 1 }, { 15.5 } },
          {},
          21.5 },
        { "4/4 edited to 3/4 mid-bar, no bar start", none, fourFour, { { 5.0 } }, threeFour, 12.5 },
        { "4/4 edited to 3/4 mid-bar", ardour, fourFour, { { 5.0 } }, threeFour, 12.5 },
        { "3/4 edited to 4/4 mid-bar, no bar start", none, threeFour, { { 7.5 } }, fourFour, 16.5 },
        { "3/4 edited to 4/4 mid-bar", ardour, threeFour, { { 7.5 } }, fourFour, 16.5 },
    };

    for (const auto& roll : rolls)
    {
        SCOPED_TRACE (roll.name);

        const auto port = firstFreePluginPort();
        ASSERT_NE (port, 0) << "all five of the plug-in's ports are held by other programs";
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);

        PlayHeadRig rig (*instance, false);
        auto& head = rig.head;
        showSong (head, roll.song, roll.form, false, 0.0);
        rig.runBlock();

        auto client = connectToPlugin (port);
        ASSERT_NE (client, nullptr) << "the instance's port " << port << " did not answer";

        const auto rest = [&] (const std::vector<Meter>& song, const Rest& at)
        {
            showSong (head, song, roll.form, false, at.ppq);

            for (int i = 0; i < at.blocks; ++i)
                rig.runBlock();
        };

        for (const auto& at : roll.restsAt)
            rest (roll.song, at);

        const auto& song = roll.editedTo ? *roll.editedTo : roll.song;

        if (roll.editedTo)
            rest (song, roll.restsAt.back());

        const auto startFrame = std::llround (roll.restsAt.back().ppq * framesPerQuarter);
        const auto endFrame = std::llround (roll.playTo * framesPerQuarter);
        const auto ppqOfBlock = [&] (long long block)
        { return ppqAtFrame (startFrame + block * PlayHeadRig::blockFrames); };

        // After an edit at rest the new meter holds from the song's start: known at once.
        // After a locate, from the first bar line the roll crosses.
        const auto startBar = SongBars::barAt (song, ppqOfBlock (0));
        const auto knownFrom = roll.editedTo ? -1.0e9 : startBar.line + SongBars::lengthOf (startBar.num, startBar.den);

        auto checked = 0, wrong = 0, checkedKnown = 0, wrongKnown = 0, madeAmidBlocks = 0;
        std::ostringstream wrongOnes;
        long long block = 0;
        showSong (head, song, roll.form, true, ppqOfBlock (0));
        rig.runBlock();

        for (const auto sample : blocksAroundBeatLines (song, startFrame, endFrame))
        {
            while (block < sample)
            {
                showSong (head, song, roll.form, true, ppqOfBlock (++block));
                rig.runBlock();
            }

            // A message is made at most every 100 ms and the blocks above take far less,
            // so the next one carries the last block alone. One made while they ran
            // (the machine stalled) shows an earlier position, and the next is awaited.
            const auto ppq = ppqOfBlock (block);
            std::optional<juce::var> message;

            while (!message)
            {
                const auto text = client->readTextContaining (R"("playing": true)", 2000);
                ASSERT_TRUE (text.has_value()) << "no playing transport after the block at " << ppq;
                const auto parsed = juce::JSON::parse (juce::String::fromUTF8 (text->c_str()));
                const auto messagePpq = (double) parsed["ppq"];
                ASSERT_LE (messagePpq, ppq + 1.0e-9) << *text;

                if (messagePpq < ppq - 1.0e-9)
                    ++madeAmidBlocks;
                else
                    message = parsed;
            }

            const auto bar = SongBars::barAt (song, ppq);
            const auto length = SongBars::lengthOf (bar.num, bar.den);
            const auto known = ppq >= knownFrom - 1.0e-9;
            const auto line = known ? bar.line : std::floor (ppq / length) * length;
            const auto want = SongBars::readingOnBarLine (ppq, line, bar.num, bar.den);
            const auto got = SongBars::Reading{ (int) (*message)["bar"], (int) (*message)["beat"] };
            const auto right = got.bar == want.bar && got.beat == want.beat && (int) (*message)["num"] == bar.num &&
                               (int) (*message)["den"] == bar.den;

            ++checked;
            checkedKnown += known ? 1 : 0;

            if (!right)
            {
                ++wrong;
                wrongKnown += known ? 1 : 0;

                if (wrong <= 4)
                    wrongOnes << "\n  at " << ppq << ": " << got.bar << "|" << got.beat << ", want " << want.bar << "|"
                              << want.beat << (known ? "" : " (the grid, before the first bar line)");
            }
        }

        EXPECT_EQ (wrong, 0) << wrong << " of " << checked << " messages wrong; " << wrongKnown << " of "
                             << checkedKnown << " where the bar line is known (" << madeAmidBlocks
                             << " more made amid a run of blocks)" << wrongOnes.str();
        EXPECT_GE (checkedKnown, 8) << "too few messages where the bar line is known";
    }
}

namespace
{
// Plays the rolls and fails for each one with a wrong message.
void expectEveryMessageRight (const std::vector<HostRolls::Play>& plays,
                              const std::function<std::unique_ptr<juce::AudioPluginInstance>()>& makeInstance,
                              int fewestChecked)
{
    std::vector<HostRolls::Roll> rolls;

    for (const auto& play : plays)
        rolls.push_back (HostRolls::rollOf (play));

    const auto outcomes = HostRolls::playAll (rolls, makeInstance);

    for (size_t i = 0; i < plays.size(); ++i)
    {
        const auto& outcome = outcomes[i];
        EXPECT_EQ (outcome.wrong, 0) << plays[i].name << ": " << outcome.wrong << " of " << outcome.checked
                                     << " messages wrong (" << outcome.madeAmidBlocks
                                     << " more made amid a run of blocks)" << outcome.firstWrong;
        EXPECT_GE (outcome.checked, fewestChecked) << plays[i].name << ": too few messages checked";
    }
}

} // namespace

// Played from the song's start through a lengthening and a shortening meter change, in
// blocks of a host's usual sizes, the position summed block by block: it lands a hair
// before a bar line, and a meter change then meets the edge between two blocks. Hosts
// whose bar start cannot be used must keep the bar lines in every message, also when
// their position runs 0.005 quarter notes (2.5 ms) ahead of or behind their own meter
// map; hosts giving the true bar start, and the bar number times four, stay right.
TEST_F (HostBarAndBeat, MeterChangesAtABlocksEdgeKeepTheBarLines)
{
    // Bar lines at 0, 3, 6, 9, 13, 17, 20, 23: 3/4 thrice, 4/4 twice, then 3/4.
    const std::vector<Meter> longerThenShorter{ { 1, 3, 4 }, { 4, 4, 4 }, { 6, 3, 4 } };

    struct Blocks
    {
        double sampleRate;
        int frames;
    };

    const std::vector<Blocks> sizes{ { 48000.0, 480 }, { 44100.0, 441 }, { 44100.0, 64 }, { 48000.0, 64 } };
    const std::vector<std::pair<const char*, double>> offsets{ { "", 0.0 },
                                                               { ", 0.005 behind its map", -0.005 },
                                                               { ", 0.005 ahead of its map", 0.005 } };
    const auto makeInstance = [this] { return createInstance(); };
    std::vector<HostRolls::Play> plays;

    const auto add = [&] (BarStartForm form, const Blocks& blocks, const std::pair<const char*, double>& offset)
    {
        plays.push_back ({ std::string (SongBars::nameOf (form)) + ", " + std::to_string (blocks.frames) +
                               " frames at " + std::to_string ((int) blocks.sampleRate) + " Hz" + offset.first,
                           longerThenShorter,
                           form,
                           0.0,
                           24.0,
                           blocks.sampleRate,
                           blocks.frames,
                           offset.second });
    };

    for (const auto& blocks : sizes)
        for (const auto form : { BarStartForm::none, BarStartForm::position })
            for (const auto& offset : offsets)
                add (form, blocks, offset);

    for (const auto& blocks : { sizes[0], sizes[2] })
        for (const auto& offset : { offsets[1], offsets[2] })
            add (BarStartForm::trueLine, blocks, offset);

    for (const auto& blocks : { sizes[0], sizes[1] })
        add (BarStartForm::barNumberTimesFour, blocks, offsets[0]);

    expectEveryMessageRight (plays, makeInstance, 20);
}

// A host handing on the bar number times four in meters longer than four quarter notes,
// where that value often falls inside the bar at the position, and in songs that change
// between short and long meters: rolled from the song's start, every message must be
// right; located while stopped into such a bar, every message from the first bar line
// after the point. A host giving the true bar start is right in all of them.
TEST_F (HostBarAndBeat, TheBarNumberTimesFourInLongMetersIsNotBelieved)
{
    const auto songs = SongBars::longMeterSongs();

    const auto makeInstance = [this] { return createInstance(); };
    std::vector<HostRolls::Play> plays;

    for (const auto form : { BarStartForm::barNumberTimesFour, BarStartForm::trueLine })
    {
        for (const auto& song : songs)
        {
            plays.push_back ({ std::string (SongBars::nameOf (form)) + ", " + song.name + ", from the start",
                               song.meters,
                               form,
                               0.0,
                               30.0 });

            // Located into the first two bars past the first whose bar number times four
            // lies inside it, where the host's value is believable.
            auto located = 0;

            for (auto bar = SongBars::barAt (song.meters, 0.0); bar.line < 40.0 && located < 2;
                 bar = SongBars::barAt (song.meters, bar.line + SongBars::lengthOf (bar.num, bar.den)))
            {
                const auto length = SongBars::lengthOf (bar.num, bar.den);
                const auto timesFour = 4.0 * bar.number;

                if (bar.number == 1 || timesFour < bar.line || timesFour >= bar.line + length)
                    continue;

                const auto from = bar.line + 0.3 * length + 0.013;
                plays.push_back ({ std::string (SongBars::nameOf (form)) + ", " + song.name + ", located to " +
                                       std::to_string (from),
                                   song.meters,
                                   form,
                                   from,
                                   from + 24.0 });
                ++located;
            }
        }
    }

    expectEveryMessageRight (plays, makeInstance, 8);
}
