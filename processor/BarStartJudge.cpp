#include "processor/BarStartJudge.h"

#include <cmath>

namespace
{
// Hosts derive the position and the bar start separately; a hair apart is the same place.
constexpr double tolerance = 1.0e-6;

bool isWholeNumberOfBars (double distance, double barLength) noexcept
{
    const auto bars = distance / barLength;
    return std::abs (bars - std::round (bars)) <= tolerance;
}

double barStartFromPosition (double ppq, double barLength) noexcept { return std::floor (ppq / barLength) * barLength; }
} // namespace

double BarStartJudge::barLength (int num, int den) noexcept
{
    // The same clamps as the transport message's text.
    const auto n = num > 1 ? num : 1;
    const auto d = den > 1 ? den : 1;
    return n * (4.0 / d);
}

void BarStartJudge::reset() noexcept { hasLast = false; }

double BarStartJudge::judge (double ppq, bool hasHostBarStart, double hostBarStart, int num, int den) noexcept
{
    const auto length = barLength (num, den);

    // Nothing to weigh: a position that is no number is passed on with what came.
    if (!std::isfinite (ppq))
    {
        hasLast = false;
        return hasHostBarStart ? hostBarStart : barStartFromPosition (ppq, length);
    }

    if (!hasHostBarStart || !std::isfinite (hostBarStart))
    {
        hasLast = false;
        return barStartFromPosition (ppq, length);
    }

    const auto offset = ppq - hostBarStart;
    auto trusted = offset >= -tolerance && offset < length;

    if (trusted && hasLast)
    {
        const auto barMove = hostBarStart - lastBarStart;
        const auto positionMove = ppq - lastPpq;

        if (std::abs (barMove) > tolerance)
        {
            // A bar start moves by whole bars, of the old meter or the new one; one that
            // keeps pace with the position between bar lines is the position itself.
            const auto wholeBars =
                isWholeNumberOfBars (barMove, length) || isWholeNumberOfBars (barMove, lastBarLength);
            trusted = wholeBars || std::abs (barMove - positionMove) > tolerance;
        }
        else if (std::abs (positionMove) <= tolerance)
        {
            // Standing still keeps the verdict: a stopped host that reported its
            // position as the bar start still does.
            trusted = lastTrusted;
        }
    }

    hasLast = true;
    lastTrusted = trusted;
    lastPpq = ppq;
    lastBarStart = hostBarStart;
    lastBarLength = length;

    return trusted ? hostBarStart : barStartFromPosition (ppq, length);
}
