#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <utility>

// What a Windows host gives the threads it calls a plug-in on. Linux gives 8 MB,
// which hides a recursion that would take a Windows host down.
constexpr size_t windowsThreadStackBytes = 1 << 20;

// Runs work on a thread of its own with a stack of stackBytes and waits until it
// returns. A recursion too deep for that stack crashes the test program here.
// Any thread; the work must not need the message thread.
inline void runOnStackOf (size_t stackBytes, std::function<void()> work)
{
    struct Runner final : public juce::Thread
    {
        Runner (size_t bytes, std::function<void()> w) : juce::Thread ("small stack", bytes), work (std::move (w)) {}

        void run() override { work(); }

        std::function<void()> work;
    };

    Runner runner (stackBytes, std::move (work));
    runner.startThread();
    runner.waitForThreadToExit (-1);
}
