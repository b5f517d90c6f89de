#include "bridge/BridgeServer.h"

#include <cstring>

// The queue's two positions live in AbstractFifo: the audio thread is the only
// writer of the write position, the bridge thread the only writer of the read
// position. Each side publishes with one seq-cst store after its copies.

void BridgeServer::pushAudio (const float* interleaved, int numFrames) noexcept
{
    if (!clientConnected.load())
        return;

    // Checked before doubling so that no frame count can overflow.
    if (numFrames <= 0 || numFrames > queueCapacity / 2)
        return;

    const auto numSamples = 2 * numFrames;

    if (fifo.getFreeSpace() < numSamples)
        return;

    int start1, size1, start2, size2;
    fifo.prepareToWrite (numSamples, start1, size1, start2, size2);

    std::memcpy (fifoBuffer.data() + start1, interleaved, (size_t) size1 * sizeof (float));

    if (size2 > 0)
        std::memcpy (fifoBuffer.data() + start2, interleaved + size1, (size_t) size2 * sizeof (float));

    fifo.finishedWrite (size1 + size2);
}

void BridgeServer::setTransport (
    bool isPlaying, double newBpm, double newPpq, int num, int den, double newBarStartPpq) noexcept
{
    playing.store (isPlaying, std::memory_order_relaxed);
    bpm.store (newBpm, std::memory_order_relaxed);
    ppq.store (newPpq, std::memory_order_relaxed);
    timeSigNumerator.store (num, std::memory_order_relaxed);
    timeSigDenominator.store (den, std::memory_order_relaxed);
    barStartPpq.store (newBarStartPpq, std::memory_order_relaxed);
    noteBlock();
}

void BridgeServer::noteBlock() noexcept { blockCount.fetch_add (1, std::memory_order_relaxed); }

void BridgeServer::emptyQueue() noexcept
{
    // Moves the read position up to a snapshot of the write position; the
    // producer's own position is never written here (AbstractFifo::reset would),
    // so a block being published at this moment stays whole or goes whole.
    fifo.finishedRead (fifo.getNumReady());
}

int BridgeServer::getReadySamples() const noexcept { return fifo.getNumReady() & ~1; }

void BridgeServer::readSamples (float* dest, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    int start1, size1, start2, size2;
    fifo.prepareToRead (numSamples, start1, size1, start2, size2);

    std::memcpy (dest, fifoBuffer.data() + start1, (size_t) size1 * sizeof (float));

    if (size2 > 0)
        std::memcpy (dest + size1, fifoBuffer.data() + start2, (size_t) size2 * sizeof (float));

    fifo.finishedRead (size1 + size2);
}
