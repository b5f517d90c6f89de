#include "AudioCallbackRig.h"
#include "AudioThreadGuard.h"

#include <gtest/gtest.h>

#include <mutex>

namespace
{
void expectClean (const char* what)
{
    const auto c = AudioThreadGuard::counts();
    EXPECT_EQ (c.allocations, 0) << what;
    EXPECT_EQ (c.locks, 0) << what;
    EXPECT_EQ (c.systemCalls, 0) << what;
}
} // namespace

// The harness must see what it is meant to catch, or the test below proves nothing.
TEST (RealtimeSafety, GuardCatchesAllocationsLocksAndSystemCalls)
{
    std::mutex m;
    AudioThreadGuard::resetCounts();
    {
        AudioThreadGuard guard;
        auto* leak = new std::vector<int> (10);
        delete leak;
        m.lock();
        m.unlock();
        juce::Thread::sleep (1);
        ::write (-1, "", 0);
    }
    const auto c = AudioThreadGuard::counts();
    EXPECT_GE (c.allocations, 2);
    EXPECT_GE (c.locks, 1);
    EXPECT_GE (c.systemCalls, 2);

    // And nothing is counted outside a guard.
    AudioThreadGuard::resetCounts();
    delete new int (3);
    m.lock();
    m.unlock();
    EXPECT_EQ (AudioThreadGuard::counts().allocations, 0);
    EXPECT_EQ (AudioThreadGuard::counts().locks, 0);
}

TEST (RealtimeSafety, AudioCallbackNeverAllocatesLocksOrCallsTheSystem)
{
    AudioCallbackRig rig;
    auto& p = rig.processor;
    auto& head = rig.head;
    auto& midi = rig.midi;

    // Each phase sets up on the test thread, then runs the callback under the guard.
    const auto run = [&] (const char* what, int blocks, juce::AudioBuffer<float>& b, bool drain)
    {
        AudioThreadGuard::resetCounts();
        for (int i = 0; i < blocks; ++i)
        {
            {
                AudioThreadGuard guard;
                p.processBlock (b, midi);
            }
            if (drain)
                rig.drain();
        }
        expectClean (what);
    };

    p.bridge.clientConnected = true;
    run ("sending", 2000, rig.block, true);

    setParameter (p, "sendMute", 1.0f);
    run ("mute ramp", 50, rig.block, true);
    setParameter (p, "sendMute", 0.0f);
    setParameter (p, "sendGain", -12.0f);
    run ("gain ramp", 50, rig.block, true);

    run ("queue filling and full", 1000, rig.block, false); // drops blocks once full
    p.bridge.emptyQueue();

    run ("block too long for the buffer", 20, rig.longBlock, true);
    run ("zero-length block", 20, rig.empty, true);

    head.position.reset();
    run ("no position", 100, rig.block, true);

    // Bypassed by the host, with a client in session: positions of a consistent host,
    // of one that gives the position as the bar start, and none.
    AudioThreadGuard::resetCounts();
    rig.forEachBypassedPosition (
        [&]
        {
            AudioThreadGuard guard;
            p.processBlockBypassed (rig.block, midi);
        });
    expectClean ("bypassed");
    EXPECT_EQ (p.bridge.getReadySamples(), 0);

    p.bridge.clientConnected = false; // the client leaves
    run ("no client", 2000, rig.block, false);
}
