#include "processor/BarStartJudge.h"

#include <algorithm>
#include <cmath>

namespace
{
// Hosts derive the position and the bar start separately; a hair apart is the same place.
constexpr double tolerance = 1.0e-6;

// How far a host's reported position may run from its own meter map and bar lines:
// latency compensation puts some a few milliseconds off (31 ms at 120 bpm).
constexpr double hostSkew = 1.0 / 16.0;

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

struct BarStartJudge::Motion
{
    bool hasBarStart = false;      // a bar start that is a number
    bool reportedPosition = false; // the bar start is the position
    double previousPpq = 0.0;
    double move = 0.0;                // from the previous block's position
    bool movedOnContinuously = false; // still or forward, by at most a bar
    bool playedOn = false;            // forward, playing in both blocks
    bool sameBarStart = false;        // the host's bar start held still
    bool barStartStepped = false;     // held through two playing blocks, and changed
    bool meterChanged = false;
    // How far this block reaches, from its frames and tempo; 0 when unknown.
    double span = 0.0;
    // How far one block moves: what this one spans, or what the last ones moved.
    double reach = 0.0;
};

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
    lastMove = 0.0;
    hostDisproved = false;
}

BarStartJudge::Motion BarStartJudge::motionOf (const Block& block, double length) const noexcept
{
    Motion m;
    m.hasBarStart = block.hasBarStart && std::isfinite (block.barStart);
    m.reportedPosition = m.hasBarStart && std::abs (block.ppq - block.barStart) <= tolerance;
    m.previousPpq = lastPpq;
    m.move = hasLast ? block.ppq - lastPpq : 0.0;
    m.movedOnContinuously = hasLast && m.move >= -tolerance && m.move <= length + tolerance;
    m.playedOn = m.movedOnContinuously && m.move > tolerance && block.isPlaying && lastPlaying;
    m.sameBarStart = m.hasBarStart && lastHadBarStart && std::abs (block.barStart - lastHostBarStart) <= tolerance;

    // A bar start that held still while playing on and now changes has just passed a
    // bar line, which lies within the previous block. One that is the position never
    // holds still; a stopped cursor moved from bar to bar is no play.
    m.barStartStepped = m.playedOn && heldBlocks >= 2 && m.hasBarStart && !m.sameBarStart;
    m.meterChanged = hasLast && (block.num != lastNum || block.den != lastDen);

    // A tempo that is no number, or blocks longer than a bar, must not widen every
    // window below past the bar.
    m.span = std::isfinite (block.span) && block.span > 0.0 ? std::min (block.span, length) : 0.0;
    m.reach = std::min (std::max ({ m.span, m.playedOn ? m.move : 0.0, lastMove }), length);
    return m;
}

bool BarStartJudge::showsNoBarStart (const Block& block, const Motion& motion) const noexcept
{
    // Only play shows it: a stopped cursor may sit anywhere, and be moved from bar
    // line to bar line.
    if (!block.isPlaying || !motion.hasBarStart)
        return false;

    // The position: two bar lines lie at least a bar apart, and consecutive playing
    // blocks are milliseconds apart, so a bar start keeping pace with the position
    // over less than a bar is the position.
    if (hasLast && lastPlaying && motion.reportedPosition && lastReportedPosition)
    {
        const auto shortestBar = std::min (barLength (block.num, block.den), lastBarLength);
        const auto barMove = block.barStart - lastHostBarStart;

        if (motion.move > tolerance && barMove > tolerance && barMove < shortestBar - tolerance)
            return true;
    }

    // Ahead of the position: the last bar line lies behind it. A host may report the
    // one its block reaches, or run a little off its own position; before the song's
    // start some hold the bar start at 0.
    if (block.ppq >= 0.0 && block.barStart - block.ppq > motion.reach + hostSkew)
        return true;

    // A step back to where play had already been: playing on, a bar start changes only
    // to the bar line just crossed, at worst a block late.
    return motion.playedOn && lastHadBarStart && !motion.sameBarStart &&
           block.barStart < motion.previousPpq - (motion.reach + hostSkew);
}

bool BarStartJudge::carryLine (const Block& block, const Motion& motion, double length) noexcept
{
    // A move of at most a bar crosses at most one bar line, and the bar it enters has
    // the meter now in effect: the line follows the music through meter changes. The
    // steps are counted, as a bar too short for the position's precision would never
    // carry the line past it.
    auto next = line;
    auto nextLength = lineLength;
    int crossed = 0;

    for (; crossed < maxBarLinesCrossed && block.ppq >= next + nextLength - tolerance; ++crossed)
    {
        next += nextLength;
        nextLength = length;
    }

    // Meters change on bar lines in play, and an unused bar start steps on them; but a
    // host's position may land a hair before the line, run a little off its own meter
    // map, or its meter come a block early or late, and a bar start may be the one its
    // block reaches. So a change or a step with a carried line at the edge between the
    // two blocks happened on that line. Just behind, the bar it starts is the new
    // meter's; just ahead, the next block enters it in the new meter. A bar start never
    // steps late, and reaches no further than its own block: for a step alone the line
    // must lie after the block before's start (a hair after it is where a summed
    // position falls short of the line), or within this block's reach.
    auto onCarriedLine = false;

    if (crossed == 0 && motion.playedOn && (motion.meterChanged || motion.barStartStepped))
    {
        const auto stepReach = motion.span > 0.0 ? motion.span : motion.reach;
        const auto ahead = (motion.meterChanged ? motion.reach : stepReach) + hostSkew;
        const auto behind = motion.meterChanged ? motion.reach + hostSkew : 0.0;

        if (line > motion.previousPpq - behind)
        {
            nextLength = length;
            onCarriedLine = true;
        }
        else
        {
            onCarriedLine = line + lineLength <= block.ppq + ahead;
        }
    }

    // A meter that changes with no bar line at hand was edited, and the old bar lines
    // are gone. A bar start that steps with none at hand shows the carried line wrong.
    const auto stillHolds = crossed > 0 || onCarriedLine || !(motion.meterChanged || motion.barStartStepped);

    if (!stillHolds || block.ppq >= next + nextLength - tolerance)
        return false;

    line = next;
    lineLength = nextLength;
    return true;
}

void BarStartJudge::remember (const Block& block, const Motion& motion, double length) noexcept
{
    heldBlocks = block.isPlaying && motion.hasBarStart
                     ? (motion.playedOn && motion.sameBarStart ? std::min (heldBlocks + 1, 2) : 1)
                     : 0;

    hasLast = true;
    lastPlaying = block.isPlaying;
    lastReportedPosition = motion.reportedPosition;
    lastHadBarStart = motion.hasBarStart;
    lastPpq = block.ppq;
    lastHostBarStart = block.barStart;
    lastBarLength = length;
    lastNum = block.num;
    lastDen = block.den;
    lastMove = motion.playedOn ? motion.move : 0.0;
}

double BarStartJudge::judge (const Block& block) noexcept
{
    const auto length = barLength (block.num, block.den);

    // Nothing to weigh: a position that is no number is passed on with what came.
    if (!std::isfinite (block.ppq))
    {
        hasLast = false;
        hasLine = false;
        heldBlocks = 0;
        lastMove = 0.0;
        return block.hasBarStart ? block.barStart : barStartFromPosition (block.ppq, length);
    }

    const auto motion = motionOf (block, length);

    if (!hostDisproved && showsNoBarStart (block, motion))
    {
        // The bar lines taken from its bar start are no bar lines either.
        hostDisproved = true;
        hasLine = hasLine && !lineFromHost;
    }

    remember (block, motion, length);

    const auto setLine = [this] (double at, double barLength, bool fromHost)
    {
        hasLine = true;
        line = at;
        lineLength = barLength;
        lineFromHost = fromHost;
        return at;
    };

    // 1. The host's own bar start, where it can be one.
    const auto offset = block.ppq - block.barStart;

    if (motion.hasBarStart && !hostDisproved && offset >= -tolerance && offset < length)
        return setLine (block.barStart, length, true);

    // 2. The last bar line, carried on with the music played since.
    if (hasLine && motion.movedOnContinuously && carryLine (block, motion, length))
        return line;

    // 3. A step of an unused bar start: the bar line lies within the block before.
    if (motion.barStartStepped)
        return setLine (barLineBetween (motion.previousPpq, block.ppq, block.den), length, false);

    // 4. After a jump, or an edit of the meter, the meters before are unknown; the
    // current one is the best left until a stepped bar start shows a bar line.
    return setLine (barStartFromPosition (block.ppq, length), length, false);
}
