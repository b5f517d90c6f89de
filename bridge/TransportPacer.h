#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/*  When the bridge sends the host's transport, and whether it then says playing:
    every 100 ms while playing and every 1000 ms while stopped, at once when play
    starts or stops, and whenever the caller forces it. A host that has run no
    new block for 500 ms has stopped calling the plug-in and reads as stopped;
    blocks are counted between sessions too, through observe(), so that a
    session's first message already knows.

    Times are readings of a 32-bit millisecond counter handed in by the caller;
    every interval is an unsigned difference, so the counter's wrap to 0 does no
    harm. No clock, lock or allocation inside.

    Threading contract: one thread only, the bridge thread; its fields are plain.
*/
class TransportPacer final
{
public:
    static constexpr std::uint32_t playingIntervalMs = 100;
    static constexpr std::uint32_t stoppedIntervalMs = 1000;
    // No new block for this long means the host has stopped, whatever it said last.
    static constexpr std::uint32_t noBlocksStopMs = 500;

    TransportPacer() = default;

    struct Decision
    {
        bool due;     // a message is to be made now
        bool playing; // what it says; meaningful only when due
    };

    // One pass of the session at nowMs. hostPlaying is the host's last word,
    // blockCount the number of blocks it has run so far. A due message counts as
    // sent from here on, whether or not its send then succeeds. Observes the count.
    Decision next (std::uint32_t nowMs, bool hostPlaying, std::uint32_t blockCount, bool force) noexcept;

    // Takes note of the host's block count at nowMs, in or out of a session; a
    // move counts as a block at nowMs. True when the count moved since last seen.
    bool observe (std::uint32_t nowMs, std::uint32_t blockCount) noexcept;

    bool getLastSentPlaying() const noexcept { return lastSentPlaying; }
    std::uint32_t getLastTransportMs() const noexcept { return lastTransportMs; }

private:
    // The play state and the time of the last message made. Not reset between
    // sessions: each session's first message is forced, and the intervals count from it.
    bool lastSentPlaying = false;
    std::uint32_t lastTransportMs = 0;

    // The block count last seen and when it last moved.
    std::uint32_t seenBlockCount = 0;
    std::uint32_t lastBlockMs = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransportPacer)
};
