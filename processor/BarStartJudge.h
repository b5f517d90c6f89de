#pragma once

#include <juce_core/juce_core.h>

/*  Decides, block by block, whether the host's "last bar start" can be one, and
    otherwise puts the bar start where the music since the last good bar line places
    it. Some hosts report the bar start wrongly: as the next bar's start, as the
    1-based bar number times four quarter notes, or as the position itself.

    A host whose bar start lies within the bar at the position gets its own, until it
    shows while playing that its bar start is no bar start: by reporting its position,
    a bar start ahead of the position, or a step back to a place play had already
    passed. Such a host is not believed again until the next reset(). A bar start that
    is not used may still mark bar lines: one that held still through two playing
    blocks and changes as play goes on (the bar number times four does so in the first
    block of each bar) places the line within the block before. A meter that changes
    in play where a carried bar line lies at the edge between two blocks changed on
    that line; one that changes where no bar line was crossed was edited, and the old
    lines are gone.

    Threading contract: audio thread only, one call per block in the order the
    blocks come; reset() runs on the host thread while no block runs (prepareToPlay).
    It never allocates, locks or calls the system.
*/
class BarStartJudge final
{
public:
    BarStartJudge() = default;

    // What the host reported for one block; hasBarStart is false when it gave none.
    // span is how far the block itself reaches in quarter notes, from its frames and
    // tempo: 0 when that is unknown.
    struct Block
    {
        double ppq = 0.0;
        bool isPlaying = false;
        bool hasBarStart = false;
        double barStart = 0.0;
        int num = 4, den = 4;
        double span = 0.0;
    };

    // The bar start to hand on for the block.
    double judge (const Block& block) noexcept;

    // Forgets the previous block, the last bar line and any verdict on the host.
    void reset() noexcept;

    // A bar's length in quarter notes, counting a numerator or denominator below 1 as 1.
    static double barLength (int num, int den) noexcept;

private:
    // What one block shows beside the block before it.
    struct Motion;

    Motion motionOf (const Block& block, double length) const noexcept;
    bool showsNoBarStart (const Block& block, const Motion& motion) const noexcept;
    bool carryLine (const Block& block, const Motion& motion, double length) noexcept;
    void remember (const Block& block, const Motion& motion, double length) noexcept;

    // The previous block, as the host reported it.
    bool hasLast = false;
    bool lastPlaying = false;
    bool lastReportedPosition = false;
    bool lastHadBarStart = false;
    double lastPpq = 0.0;
    double lastHostBarStart = 0.0;
    double lastBarLength = 4.0;
    int lastNum = 4, lastDen = 4;

    // Playing blocks in a row, each moving on from the one before, whose host bar
    // start has been the same; counted up to 2, all that a step needs.
    int heldBlocks = 0;

    // How far play moved into the previous block; 0 unless it played on.
    double lastMove = 0.0;

    // The last bar line known or placed, the length of the bar it starts, and whether
    // it comes from the host's own bar start (directly or carried on from one).
    bool hasLine = false;
    double line = 0.0;
    double lineLength = 4.0;
    bool lineFromHost = false;

    // Set once the host has shown, while playing, that its bar start is none.
    bool hostDisproved = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BarStartJudge)
};
