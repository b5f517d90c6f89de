/*
 * Plays the host's audio thread at real-time pace on a thread of its own: start launches run once,
 * and stop clears running and joins. The destructor calls stop, so the thread never outlives the
 * feeder.
 */
#include "PacedFeeder.h"

#include <chrono>
#include <cmath>

PacedFeeder::PacedFeeder (FakeHost& hostToFeed, double sampleRate, int blockSize)
    : host (hostToFeed), rate (sampleRate), frames (blockSize)
{
}

PacedFeeder::~PacedFeeder() { stop(); }

void PacedFeeder::start()
{
    if (thread.joinable())
        return;

    running.store (true);
    thread = std::thread ([this] { run(); });
}

void PacedFeeder::stop()
{
    running.store (false);

    if (thread.joinable())
        thread.join();
}

void PacedFeeder::run()
{
    const auto period =
        std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (frames / rate));
    auto next = std::chrono::steady_clock::now();
    const auto framesPerBeat = rate / 2.0; // 120 bpm

    while (running.load())
    {
        // Position follows the frames fed so far: at 120 bpm a beat is rate / 2 frames, and the
        // bar start is ppq rounded down to a multiple of four.
        const auto ppq = (double) host.referenceFramesFed() / framesPerBeat;
        host.setTransport (true, 120.0, ppq, 4.0 * std::floor (ppq / 4.0), 4, 4);
        host.feedReference (frames);
        blocks.fetch_add (1);

        // Paced against the start, so a late wake-up is made up, not carried forward.
        next += period;
        std::this_thread::sleep_until (next);
    }
}
