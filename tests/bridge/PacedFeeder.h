#pragma once

#include "FakeHost.h"

#include <atomic>
#include <thread>

/*  Plays the host's audio thread at real-time pace: one block of the reference
    signal per block period, on a steady clock, with the transport playing.

    Threading contract: between start() and stop() the feeder's thread is the only
    user of the host; the test thread calls start() and stop() and reads
    framesFed() only after stop(). running is written by the test thread and read
    by the feeder (seq-cst).
*/
class PacedFeeder final
{
public:
    PacedFeeder (FakeHost& hostToFeed, double sampleRate, int blockSize);
    ~PacedFeeder();

    void start();
    void stop();

    std::int64_t blocksFed() const noexcept { return blocks.load(); }

private:
    void run();

    FakeHost& host;
    const double rate;
    const int frames;
    std::atomic<bool> running{ false };
    // Written by the feeder (seq-cst), read by the test thread.
    std::atomic<std::int64_t> blocks{ 0 };
    std::thread thread;

    PacedFeeder (const PacedFeeder&) = delete;
    PacedFeeder& operator= (const PacedFeeder&) = delete;
};
