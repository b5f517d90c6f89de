#pragma once

#include <juce_core/juce_core.h>

/*  Decides, block by block, whether the host's "last bar start" can be one, and
    otherwise puts the bar start where the position and the time signature alone
    place it. Some hosts report the bar start wrongly: as the next bar's start, as
    the 1-based bar number times four quarter notes, or as the position itself.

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
    double judge (double ppq, bool hasHostBarStart, double hostBarStart, int num, int den) noexcept;

    // Forgets the previous block.
    void reset() noexcept;

    // A bar's length in quarter notes, counting a numerator or denominator below 1 as 1.
    static double barLength (int num, int den) noexcept;

private:
    bool hasLast = false;
    bool lastTrusted = false;
    double lastPpq = 0.0;
    double lastBarStart = 0.0;
    double lastBarLength = 4.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BarStartJudge)
};
