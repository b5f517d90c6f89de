#pragma once

#include "HostedPlugin.h"
#include "SongBars.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

/*  Songs played through hosted instances as hosts play them, and the bar and beat a
    client of each instance reads, checked against the song's. A transport message is
    made at most every 100 ms, so a check waits for the message made after its block;
    several rolls run side by side, each in its own instance on its own port, so that
    their waits overlap.

    Threading contract: message thread only (see HostedPlugin).
*/
namespace HostRolls
{
// How a host goes through a song: stopped at its start, located while stopped to
// `from` when that lies past it, then played to `to` in blocks of one size, its position
// summed block by block as hosts sum it. `offset` is how far the position it reports
// runs ahead of (above 0) or behind its own meter map.
struct Play
{
    std::string name;
    std::vector<SongBars::Meter> song;
    SongBars::BarStartForm form;
    double from = 0.0, to = 0.0;
    double sampleRate = 48000.0;
    int framesPerBlock = 480;
    double offset = 0.0;
    double bpm = 120.0;
};

// One block of a roll as the host runs it.
struct Block
{
    bool playing;
    SongBars::HostReport report;
    // The message after it is checked: around each bar line (more blocks where the
    // meter changes and the position runs off its map) and mid-bar, from the song's
    // start or from the first bar line after a locate.
    bool checked;
};

struct Roll
{
    Play play;
    std::vector<Block> blocks;
};

Roll rollOf (const Play& play);

struct Outcome
{
    int checked = 0, wrong = 0;
    // Messages made while a run of blocks went on, which show an earlier block.
    int madeAmidBlocks = 0;
    std::string firstWrong;
};

// Plays every roll and checks the messages; what cannot run fails the current test.
std::vector<Outcome> playAll (const std::vector<Roll>& rolls,
                              const std::function<std::unique_ptr<juce::AudioPluginInstance>()>& makeInstance);
} // namespace HostRolls
