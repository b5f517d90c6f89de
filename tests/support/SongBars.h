#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

/*  A song as the meters it takes from given bars on, and where its bar lines fall:
    what a host that knows the song reports as the bar start, and what the bar and
    beat of a transport message come to on a bar line. Header only and free of the
    plug-in's code, so that the host tests, which load the bundle alone, share it.

    Threading contract: plain values and pure functions; any thread.
*/
namespace SongBars
{
struct Meter
{
    int fromBar, num, den;
};

// The bar around a position: its number counted from 1, its bar line and its meter.
struct BarAt
{
    int number;
    double line;
    int num, den;
};

inline double lengthOf (int num, int den) { return num * 4.0 / den; }

// The song's first meter holds from bar 1, whose line is at quarter note 0; a
// position before it counts as bar 1.
inline BarAt barAt (const std::vector<Meter>& song, double ppq)
{
    BarAt bar{ 1, 0.0, song.front().num, song.front().den };
    std::size_t nextMeter = 1;

    for (;;)
    {
        const auto end = bar.line + lengthOf (bar.num, bar.den);

        if (ppq < end)
            return bar;

        ++bar.number;
        bar.line = end;

        if (nextMeter < song.size() && song[nextMeter].fromBar == bar.number)
        {
            bar.num = song[nextMeter].num;
            bar.den = song[nextMeter].den;
            ++nextMeter;
        }
    }
}

// The bar and beat a transport message shows for a position and the bar line handed
// with it: the bar line rounded to whole bars of the meter, the beat kept in the bar.
struct Reading
{
    int bar, beat;
};

inline Reading readingOnBarLine (double ppq, double barLine, int num, int den)
{
    const auto n = num > 1 ? num : 1;
    const auto d = den > 1 ? den : 1;
    const auto beatLength = 4.0 / d;
    const auto bar = (int) std::floor (barLine / (n * beatLength) + 0.5) + 1;
    const auto beat = (int) std::floor ((ppq - barLine) / beatLength) + 1;
    return { bar, beat < 1 ? 1 : (beat > n ? n : beat) };
}
} // namespace SongBars
