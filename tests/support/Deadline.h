#pragma once

#include <chrono>

// Milliseconds left until a deadline on the steady clock, never below 0: what a
// wait that must not outlast the deadline may still pass to poll. Any thread.
inline int msLeft (std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
    return left > 0 ? (int) left : 0;
}
