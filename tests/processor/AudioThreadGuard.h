#pragma once

#include <cstdint>

// Counts heap allocations, lock operations and blocking or I/O system calls made
// on the calling thread while a guard is alive. The counting wrappers interpose
// the C library's own functions for the whole test program.
struct AudioThreadGuard
{
    struct Counts
    {
        std::int64_t allocations = 0, locks = 0, systemCalls = 0;
    };

    AudioThreadGuard();
    ~AudioThreadGuard();

    static Counts counts();
    static void resetCounts();
};
