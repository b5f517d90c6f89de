#pragma once

#include "bridge/BridgeServer.h"

#include <atomic>
#include <thread>

/*  Samples a bridge's published state and client flag on a thread of its own
    while a test pokes at the bridge, and counts every sample that was not what
    the test expects.

    Threading contract: made, stopped and read by one test thread; the counters
    are atomics written by the sampling thread and read after stop().
*/
class StateWatch final
{
public:
    StateWatch (const BridgeServer& bridgeToWatch, BridgeState expectedState, bool expectedClientConnected);
    ~StateWatch();

    void stop();
    int samples() const noexcept { return sampleCount.load(); }
    int deviations() const noexcept { return deviationCount.load(); }

private:
    const BridgeServer& bridge;
    std::atomic<bool> done{ false };
    std::atomic<int> sampleCount{ 0 };
    std::atomic<int> deviationCount{ 0 };
    std::thread sampler;
};
