#include "bridge/AudioQueue.h"

#include <cstring>

AudioQueue::AudioQueue (int capacity) : fifo (capacity), fifoBuffer ((size_t) capacity, 0.0f) {}

void AudioQueue::push (const float* interleaved, int numFrames) noexcept
{
    // Checked before doubling so that no frame count can overflow.
    if (numFrames <= 0 || numFrames > fifo.getTotalSize() / 2)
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

void AudioQueue::empty() noexcept
{
    // Moves the read position up to a snapshot of the write position; the
    // producer's own position is never written here (AbstractFifo::reset would),
    // so a block being published at this moment stays whole or goes whole.
    fifo.finishedRead (fifo.getNumReady());
}

int AudioQueue::getReadySamples() const noexcept { return fifo.getNumReady() & ~1; }

void AudioQueue::read (float* dest, int numSamples) noexcept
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
