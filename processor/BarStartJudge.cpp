#include "processor/BarStartJudge.h"

#include <algorithm>
#include <cmath>

namespace
{
// Hosts derive the position and the bar start separately; a hair apart is the same place.
constexpr double tolerance = 1.0e-6;

// One bar line, and one more for a position a hair before the next.
constexpr int maxBarLinesCrossed = 2;

double barStartFromPosition (double ppq, double barLength) noexcept { return std::floor (ppq / barLength) * barLength; }

// A bar line known to lie after one position and at or before the next. Bar lines
// fall on beats counted from the song's start, or after bars of a finer meter on
// halves, quarters... of them: the roundest such place between the two is the line,
// exact where the arithmetic on it must not lose a beat. Else the later position:
// never before the line, so that the message's rounding of a line on an exact half
// bar is kept.
double barLineBetween (double after, double atOrBefore, int den) noexcept
{
    const auto beat = 4.0 / (den > 1 ? den : 1);

    for (auto grid = beat; grid >= beat / 16.0; grid *= 0.5)
    {
        const auto onGrid = std::floor ((atOrBefore + tolerance) / grid) * grid;

        if (onGrid > after + tolerance)
            return onGrid;
    }

    return atOrBefore;
}
} // namespace

double BarStartJudge::barLength (int num, int den) noexcept
{
    // The same clamps as the transport message's text.
    const auto n = num > 1 ? num : 1;
    const auto d = den > 1 ? den : 1;
    return n * (4.0 / d);
}

void BarStartJudge::reset() noexcept
{
    hasLast = false;
    hasLine = false;
    heldBlocks = 0;
    reportsPositionAsBarStart = false;
}

double
BarStartJudge::judge (double ppq, bool isPlaying, bool hasHostBarStart, double hostBarStart, int num, int den) noexcept
{
    const auto length = barLength (num, den);

    // Nothing to weigh: a position that is no number is passed on with what came.
    if (!std::isfinite (ppq))
    {
        hasLast = false;
        hasLine = false;
        heldBlocks = 0;
        return hasHostBarStart ? hostBarStart : barStartFromPosition (ppq, length);
    }

    const auto hasBarStart = hasHostBarStart && std::isfinite (hostBarStart);
    const auto reportedPosition = hasBarStart && std::abs (ppq - hostBarStart) <= tolerance;
    const auto positionMove = hasLast ? ppq - lastPpq : 0.0;
    const auto movedOnContinuously = hasLast && positionMove >= -tolerance && positionMove <= length + tolerance;
    const auto playedOn = movedOnContinuously && positionMove > tolerance && isPlaying && lastPlaying;
    const auto sameBarStart = hasBarStart && lastHadBarStart && std::abs (hostBarStart - lastHostBarStart) <= tolerance;

    // A bar start that held still while playing on and now changes has just passed a
    // bar line, which lies within the previous block. One that is the position never
    // holds still; a stopped cursor moved from bar to bar is no play.
    const auto barStartStepped = playedOn && heldBlocks >= 2 && hasBarStart && !sameBarStart;
    const auto meterChanged = hasLast && (num != lastNum || den != lastDen);
    const auto previousPpq = lastPpq;

    if (hasLast && isPlaying && lastPlaying && reportedPosition && lastReportedPosition)
    {
        // Two bar lines lie at least a bar apart, and consecutive playing blocks are
        // milliseconds apart: a bar start that keeps pace with the position over less
        // than a bar is the position. A stopped cursor may jump from bar line to bar
        // line, so only playing proves it.
        const auto shortestBar = std::min (length, lastBarLength);
        const auto barMove = hostBarStart - lastHostBarStart;

        if (positionMove > tolerance && barMove > tolerance && barMove < shortestBar - tolerance)
            reportsPositionAsBarStart = true;
    }

    heldBlocks = isPlaying && hasBarStart ? (playedOn && sameBarStart ? std::min (heldBlocks + 1, 2) : 1) : 0;

    hasLast = true;
    lastPlaying = isPlaying;
    lastReportedPosition = reportedPosition;
    lastHadBarStart = hasBarStart;
    lastPpq = ppq;
    lastHostBarStart = hostBarStart;
    lastBarLength = length;
    lastNum = num;
    lastDen = den;

    const auto offset = ppq - hostBarStart;

    if (hasBarStart && !reportsPositionAsBarStart && offset >= -tolerance && offset < length)
    {
        hasLine = true;
        line = hostBarStart;
        lineLength = length;
        return hostBarStart;
    }

    if (hasLine && movedOnContinuously)
    {
        // A move of at most a bar crosses at most one bar line, and the bar it enters
        // has the meter now in effect: the line follows the music through meter changes.
        // The steps are counted, as a bar too short for the position's precision would
        // never carry the line past it.
        auto next = line;
        auto nextLength = lineLength;
        int crossed = 0;

        for (; crossed < maxBarLinesCrossed && ppq >= next + nextLength - tolerance; ++crossed)
        {
            next += nextLength;
            nextLength = length;
        }

        // Meters change on bar lines in play; one that changes where none was crossed
        // was edited, and the old bar lines are gone. A stepped bar start that crossed
        // none shows the carried line wrong.
        const auto stillHolds = crossed > 0 || !(meterChanged || barStartStepped);

        if (stillHolds && ppq < next + nextLength - tolerance)
        {
            line = next;
            lineLength = nextLength;
            return line;
        }
    }

    if (barStartStepped)
    {
        hasLine = true;
        line = barLineBetween (previousPpq, ppq, den);
        lineLength = length;
        return line;
    }

    // After a jump, or an edit of the meter, the meters before are unknown; the current
    // one is the best left until a stepped bar start shows a bar line.
    hasLine = true;
    line = barStartFromPosition (ppq, length);
    lineLength = length;
    return line;
}
