#pragma once

#include <juce_core/juce_core.h>

/*  Decides, block by block, whether the host's "last bar start" can be one, and
    otherwise puts the bar start where the music since the last good bar line places
    it. Some hosts report the bar start wrongly: as the next bar's start, as the
    1-based bar number times four quarter notes, or as the position itself.

    A host whose bar start lies within the bar at the position always gets its own;
    only a host proven, while playing, to report its position is overruled. A bar
    start that is not used may still mark bar lines: one that held still through two
    playing blocks and changes as play goes on (the bar number times four does so in
    the first block of each bar) places the line within the block before. A meter
    that changes where no bar line was crossed was edited, and the old lines are gone.

    Threading contract: audio thread only, one call per block in the order the
    blocks come; reset() runs on the host thread while no block runs (prepareToPlay).
    It never allocates, locks or calls the system.
*/
class BarStartJudge final
{
public:
    BarStartJudge() = default;

    // The bar start to hand on for a block at ppq in num/den, given what the host
    // reported (hasHostBarStart false when it gave none).
    double judge (double ppq, bool isPlaying, bool hasHostBarStart, double hostBarStart, int num, int den) noexcept;

    // Forgets the previous block, the last bar line and any verdict on the host.
    void reset() noexcept;

    // A bar's length in quarter notes, counting a numerator or denominator below 1 as 1.
    static double barLength (int num, int den) noexcept;

private:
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

    // The last bar line known or placed, and the length of the bar it starts.
    bool hasLine = false;
    double line = 0.0;
    double lineLength = 4.0;

    bool reportsPositionAsBarStart = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BarStartJudge)
};
