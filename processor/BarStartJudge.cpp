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
        return hasHostBarStart ? hostBarStart : barStartFromPosition (ppq, length);
    }

    const auto hasBarStart = hasHostBarStart && std::isfinite (hostBarStart);
    const auto reportedPosition = hasBarStart && std::abs (ppq - hostBarStart) <= tolerance;
    const auto positionMove = hasLast ? ppq - lastPpq : 0.0;
    const auto movedOnContinuously = hasLast && positionMove >= -tolerance && positionMove <= length + tolerance;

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

    hasLast = true;
    lastPlaying = isPlaying;
    lastReportedPosition = reportedPosition;
    lastPpq = ppq;
    lastHostBarStart = hostBarStart;
    lastBarLength = length;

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

        for (int step = 0; step < maxBarLinesCrossed && ppq >= next + nextLength - tolerance; ++step)
        {
            next += nextLength;
            nextLength = length;
        }

        if (ppq < next + nextLength - tolerance)
        {
            line = next;
            lineLength = nextLength;
            return line;
        }
    }

    // After a jump the meters in between are unknown; the current one is the best left.
    hasLine = true;
    line = barStartFromPosition (ppq, length);
    lineLength = length;
    return line;
}
