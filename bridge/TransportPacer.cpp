/*
 * Decides when a transport message is due. next() first records the block count through observe()
 * and counts the host as playing only if a block arrived under 500 ms ago. It then sends when
 * forced, when the play state changes, or when the interval has run out.
 */
#include "bridge/TransportPacer.h"

TransportPacer::Decision
TransportPacer::next (std::uint32_t nowMs, bool hostPlaying, std::uint32_t blockCount, bool force) noexcept
{
    observe (nowMs, blockCount);

    const auto isPlaying = hostPlaying && nowMs - lastBlockMs < noBlocksStopMs;
    const auto interval = isPlaying ? playingIntervalMs : stoppedIntervalMs;
    const std::uint32_t elapsed = nowMs - lastTransportMs;

    if (!force && isPlaying == lastSentPlaying && elapsed < interval)
        return { false, isPlaying };

    lastSentPlaying = isPlaying;
    lastTransportMs = nowMs;
    return { true, isPlaying };
}

bool TransportPacer::observe (std::uint32_t nowMs, std::uint32_t blockCount) noexcept
{
    if (blockCount == seenBlockCount)
        return false;

    seenBlockCount = blockCount;
    lastBlockMs = nowMs;
    return true;
}
