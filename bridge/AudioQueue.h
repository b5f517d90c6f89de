#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/*  The lock-free ring of interleaved stereo samples from the audio thread to the
    bridge thread. A block goes in whole or not at all, so the consumer never sees
    part of one.

    Threading contract: one producer thread calls push(); one consumer thread calls
    empty(), getReadySamples() and read(); getFreeSpace() and getCapacity() may be
    called from either. Construction and destruction while neither runs. Only the
    constructor allocates: nothing else locks, allocates or calls the system.
*/
class AudioQueue final
{
public:
    // A ring of capacity samples, zeroed; it holds at most capacity - 1 of them.
    explicit AudioQueue (int capacity);

    // Producer: queues numFrames stereo frames, or drops the block whole when it
    // has no frames or more than the free space.
    void push (const float* interleaved, int numFrames) noexcept;

    // Consumer: drops everything ready, without ever writing the producer's position.
    void empty() noexcept;
    // Consumer: the samples ready to read, rounded down to whole stereo frames.
    int getReadySamples() const noexcept;
    // Consumer: moves numSamples (at most the ready count) into dest, oldest first.
    void read (float* dest, int numSamples) noexcept;

    int getFreeSpace() const noexcept { return fifo.getFreeSpace(); }
    int getCapacity() const noexcept { return fifo.getTotalSize(); }

private:
    // The two positions are seq-cst atomics inside AbstractFifo: the producer is
    // the only writer of the write position, the consumer of the read position.
    // Each side publishes with one store after its copies.
    juce::AbstractFifo fifo;

    // The ring's storage, sized once by the constructor. The producer writes the
    // free part and the consumer reads the ready part; a position's store orders
    // those copies for the other side.
    std::vector<float> fifoBuffer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioQueue)
};
