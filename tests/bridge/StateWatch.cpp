/*
 * Polls the bridge's state and clientConnected every 200 µs on a thread of its own until stop().
 * It counts every sample, and each sample that differs from the expected pair.
 */
#include "StateWatch.h"

#include <chrono>

StateWatch::StateWatch (const BridgeServer& bridgeToWatch, BridgeState expectedState, bool expectedClientConnected)
    : bridge (bridgeToWatch)
{
    sampler = std::thread (
        [this, expectedState, expectedClientConnected]
        {
            while (!done.load())
            {
                if (bridge.state.load() != expectedState || bridge.clientConnected.load() != expectedClientConnected)
                    ++deviationCount;

                ++sampleCount;
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });
}

StateWatch::~StateWatch() { stop(); }

void StateWatch::stop()
{
    done.store (true);

    // The joinable check lets the destructor call stop() again after an explicit stop().
    if (sampler.joinable())
        sampler.join();
}
