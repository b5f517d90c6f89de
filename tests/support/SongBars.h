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

// The bar line at or before a position; before the song's start, the bars of its
// first meter counted back from quarter note 0, as a host counts a pre-roll.
inline double lineAt (const std::vector<Meter>& song, double ppq)
{
    if (ppq >= 0.0)
        return barAt (song, ppq).line;

    const auto length = lengthOf (song.front().num, song.front().den);
    return std::floor (ppq / length) * length;
}

// What a host hands on as the last bar start: the true one, the bar number times four
// quarter notes in every block, playing or stopped (Ardour 7), its position, or none.
enum class BarStartForm
{
    trueLine,
    barNumberTimesFour,
    position,
    none
};

inline const char* nameOf (BarStartForm form)
{
    switch (form)
    {
        case BarStartForm::trueLine:
            return "true bar start";
        case BarStartForm::barNumberTimesFour:
            return "bar number times four";
        case BarStartForm::position:
            return "position as bar start";
        case BarStartForm::none:
            return "no bar start";
    }

    return "?";
}

struct NamedSong
{
    const char* name;
    std::vector<Meter> meters;
};

// Songs in meters longer than four quarter notes, alone and between shorter ones: where
// the bar number times four falls inside bars.
inline std::vector<NamedSong> longMeterSongs()
{
    return {
        { "5/4", { { 1, 5, 4 } } },
        { "7/4", { { 1, 7, 4 } } },
        { "9/8", { { 1, 9, 8 } } },
        { "12/8", { { 1, 12, 8 } } },
        { "4/4, 5/4, 3/4", { { 1, 4, 4 }, { 3, 5, 4 }, { 6, 3, 4 } } },
        { "5/4, 4/4, 12/8", { { 1, 5, 4 }, { 3, 4, 4 }, { 5, 12, 8 } } },
    };
}

// One block as a host reports it.
struct HostReport
{
    double ppq;
    int num, den;
    bool hasBarStart;
    double barStart;
};

// A host's report of a block at the position its own meter map is at, mapPpq: the
// meter there, and the bar start in the host's form. It reports the position
// reportedPpq, the same for most hosts, a little off for one whose position runs
// ahead of or behind its map.
inline HostReport hostReport (const std::vector<Meter>& song, BarStartForm form, double mapPpq, double reportedPpq)
{
    const auto bar = barAt (song, mapPpq);
    HostReport report{ reportedPpq, bar.num, bar.den, form != BarStartForm::none, 0.0 };

    if (form == BarStartForm::trueLine)
        report.barStart = lineAt (song, mapPpq);
    else if (form == BarStartForm::barNumberTimesFour)
        report.barStart = 4.0 * bar.number;
    else if (form == BarStartForm::position)
        report.barStart = reportedPpq;

    return report;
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

inline bool operator== (const Reading& a, const Reading& b) { return a.bar == b.bar && a.beat == b.beat; }

// True when a message at a position, in the meter the host reported there, reads as it
// does on the song's bar line at that position. Within a hair of a bar line either
// side's reading is right: hosts derive positions by sums that land a hair off.
inline bool readsAsTheSong (const std::vector<Meter>& song, double ppq, int num, int den, const Reading& got)
{
    constexpr double hair = 1.0e-6;
    return got == readingOnBarLine (ppq, lineAt (song, ppq - hair), num, den) ||
           got == readingOnBarLine (ppq, lineAt (song, ppq + hair), num, den);
}
} // namespace SongBars
