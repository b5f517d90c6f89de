/*
 * Turns each Play into a Roll of host blocks and plays the rolls through hosted instances,
 * checking the bar, beat and meter each instance's client reports. rollOf builds one stopped block
 * at 0, three stopped blocks at the locate point when from is past 0, then playing blocks whose
 * ppq is summed by a fixed move, and marks which are checked. playAll opens up to five instances
 * at a time, each with a rig and a client on its own port. It then alternates: every live roll
 * runs to its next checked block, and every waiting roll reads and checks its message.
 */
#include "HostRolls.h"

#include "PluginConnection.h"
#include "TestPlayHead.h"

#include <cmath>
#include <optional>

namespace HostRolls
{
namespace
{
// Every instance's bridge takes one of the plug-in's five ports.
constexpr size_t maxSideBySide = 5;

// Whether the block at ppq is one whose message is checked.
bool isChecked (const Play& play, double ppq, double move, double knownFrom)
{
    // Blocks before knownFrom are never checked; the 1.0e-9 slack keeps a summed position that
    // lands a hair under knownFrom counted.
    if (ppq < knownFrom - 1.0e-9)
        return false;

    // The offset can make the reported ppq negative, so the bar lookup is clamped to the song's
    // start.
    const auto bar = SongBars::barAt (play.song, std::max (ppq, 0.0));
    const auto length = SongBars::lengthOf (bar.num, bar.den);
    const auto next = SongBars::barAt (play.song, bar.line + length);
    const auto meterChangesAtNext = next.num != bar.num || next.den != bar.den;
    // bar.line > 0 keeps the probe from reaching before the song's start; the probe looks 1.0e-6
    // before the line.
    const auto meterChangedHere = bar.line > 0.0 && [&]
    {
        const auto before = SongBars::barAt (play.song, bar.line - 1.0e-6);
        return before.num != bar.num || before.den != bar.den;
    }();

    // The blocks either side of a bar line; where the meter changes, as many more as
    // the position runs off the map.
    const auto widthAfter = 1.01 * move + (meterChangedHere ? std::abs (play.offset) : 0.0);
    // At 120 bpm, 480 frames and 48 kHz the move is 0.02, so each width is 0.0202: about one block
    // either side of a line, plus |offset| where the meter changes.
    const auto widthBefore = 1.01 * move + (meterChangesAtNext ? std::abs (play.offset) : 0.0);
    const auto midBar = bar.line + 0.5 * length;

    // The last clause picks the single block whose ppq falls in [midBar, midBar + move).
    return ppq - bar.line < widthAfter || bar.line + length - ppq <= widthBefore ||
           (ppq >= midBar && ppq < midBar + move);
}

std::optional<juce::var> nextPlayingMessage (WsTestClient& client)
{
    // Only texts holding "playing": true count; nullopt when none comes within the limit.
    const auto text = client.readTextContaining (R"("playing": true)", 2000);

    if (!text)
        return std::nullopt;

    return juce::JSON::parse (juce::String::fromUTF8 (text->c_str()));
}

// One roll in its instance, with the client that reads it.
struct Live
{
    // Non-owning pointers into playAll's rolls and outcomes, which are not resized while any Live
    // exists.
    const Roll* roll = nullptr;
    Outcome* outcome = nullptr;
    // Members are destroyed in reverse order, so the client and then the rig, which is built on
    // *instance, go before the instance.
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<PlayHeadRig> rig;
    std::unique_ptr<WsTestClient> client;
    size_t nextBlock = 0;
    // Index of the checked block whose message is still to be read; empty once the roll has no
    // checked block left.
    std::optional<size_t> awaited;

    void run (const Block& block)
    {
        auto& position = rig->head.position;
        position.setIsPlaying (block.playing);
        position.setBpm (roll->play.bpm);
        position.setPpqPosition (block.report.ppq);
        position.setTimeSignature (juce::AudioPlayHead::TimeSignature{ block.report.num, block.report.den });
        position.setPpqPositionOfLastBarStart (block.report.hasBarStart ? juce::Optional<double> (block.report.barStart)
                                                                        : juce::Optional<double>());
        rig->runBlock();
    }

    // Runs the blocks up to the next checked one; false when none is left.
    bool runToNextCheck()
    {
        const auto& blocks = roll->blocks;

        while (nextBlock < blocks.size())
        {
            // nextBlock moves on before the block runs, so the next call starts after the checked
            // block instead of running it again.
            const auto index = nextBlock++;
            run (blocks[index]);

            if (blocks[index].checked)
            {
                awaited = index;
                return true;
            }
        }

        // Cleared so playAll skips check() for a finished roll.
        awaited.reset();
        return false;
    }

    // Reads the message made after the awaited block and checks it.
    void check()
    {
        // Needs awaited set, which runToNextCheck has just done.
        const auto& block = roll->blocks[*awaited];
        const auto& report = block.report;

        for (;;)
        {
            const auto message = nextPlayingMessage (*client);

            if (!message)
            {
                ADD_FAILURE() << roll->play.name << ": no playing transport after the block at " << report.ppq;
                // Gives up on the rest of the roll: the next runToNextCheck returns false.
                nextBlock = roll->blocks.size();
                return;
            }

            const auto messagePpq = (double) (*message)["ppq"];

            // A message behind the block's ppq shows an earlier block; it is counted and the next
            // message is read.
            if (messagePpq < report.ppq - 1.0e-9)
            {
                ++outcome->madeAmidBlocks;
                continue;
            }

            const SongBars::Reading got{ (int) (*message)["bar"], (int) (*message)["beat"] };
            // A message past the block's ppq fails as well, as does a meter other than the
            // reported one.
            const auto right = messagePpq <= report.ppq + 1.0e-9 && (int) (*message)["num"] == report.num &&
                               (int) (*message)["den"] == report.den &&
                               SongBars::readsAsTheSong (roll->play.song, report.ppq, report.num, report.den, got);

            ++outcome->checked;

            // Short-circuit means wrong only rises for wrong readings; only the first four are
            // described.
            if (!right && ++outcome->wrong <= 4)
            {
                const auto want = SongBars::readingOnBarLine (
                    report.ppq, SongBars::lineAt (roll->play.song, report.ppq), report.num, report.den);
                outcome->firstWrong += "\n  at " + juce::String (report.ppq, 9).toStdString() + ": " +
                                       juce::JSON::toString (*message, true).toStdString() + ", want " +
                                       std::to_string (want.bar) + "|" + std::to_string (want.beat);
            }

            return;
        }
    }
};
} // namespace

Roll rollOf (const Play& play)
{
    Roll roll{ play, {} };
    // Quarter notes per block: 480 / 48000 s = 0.01 s, times 120 / 60 beats per second, gives
    // 0.02.
    const auto move = play.framesPerBlock * play.bpm / (60.0 * play.sampleRate);
    // The map position is reported with the Play's offset added.
    const auto reportAt = [&] (double mapPpq)
    { return SongBars::hostReport (play.song, play.form, mapPpq, mapPpq + play.offset); };

    roll.blocks.push_back ({ false, reportAt (0.0), false });

    // After a locate the bars before are unknown until the first bar line.
    auto knownFrom = 0.0;

    if (play.from > 0.0)
    {
        for (int i = 0; i < 3; ++i)
            roll.blocks.push_back ({ false, reportAt (play.from), false });

        const auto bar = SongBars::barAt (play.song, play.from);
        // Checking starts at the first bar line after from: the start of the bar holding from plus
        // its length.
        knownFrom = bar.line + SongBars::lengthOf (bar.num, bar.den);
    }

    // The position is summed block by block, so rounding builds up as it does in a host; to itself
    // is never reached.
    for (auto ppq = play.from; ppq < play.to; ppq += move)
    {
        const auto report = reportAt (ppq);
        // Whether a block is checked is judged on the reported ppq, offset included.
        roll.blocks.push_back ({ true, report, isChecked (play, report.ppq, move, knownFrom) });
    }

    return roll;
}

std::vector<Outcome> playAll (const std::vector<Roll>& rolls,
                              const std::function<std::unique_ptr<juce::AudioPluginInstance>()>& makeInstance)
{
    // One Outcome per roll, by the same index; rolls left unplayed after an early return keep zero
    // counts.
    std::vector<Outcome> outcomes (rolls.size());

    for (size_t first = 0; first < rolls.size();)
    {
        std::vector<Live> live;

        // Each instance's bridge must hold its port before the next looks for a free one.
        while (live.size() < maxSideBySide && first < rolls.size())
        {
            const auto port = firstFreePluginPort();

            // 0 means no port is free; this group then plays with the instances it has.
            if (port == 0)
                break;

            Live next;
            next.roll = &rolls[first];
            next.outcome = &outcomes[first];
            ++first;

            next.instance = makeInstance();

            if (next.instance == nullptr)
                return outcomes;

            const auto& play = next.roll->play;
            next.rig = std::make_unique<PlayHeadRig> (*next.instance, false, play.sampleRate, play.framesPerBlock);
            next.client = connectToPlugin (port);

            if (next.client == nullptr)
            {
                ADD_FAILURE() << play.name << ": the instance's port " << port << " did not answer";
                return outcomes;
            }

            live.push_back (std::move (next));
        }

        if (live.empty())
        {
            ADD_FAILURE() << "all five of the plug-in's ports are held by other programs";
            return outcomes;
        }

        // Every roll is advanced before any is checked, so their waits for messages overlap.
        for (auto anyLeft = true; anyLeft;)
        {
            anyLeft = false;

            // runToNextCheck is written first so || never skips it for rolls later in the group.
            for (auto& l : live)
                anyLeft = l.runToNextCheck() || anyLeft;

            for (auto& l : live)
                if (l.awaited)
                    l.check();
        }
    }

    return outcomes;
}
} // namespace HostRolls
