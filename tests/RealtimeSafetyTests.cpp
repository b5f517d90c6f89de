#include "AudioThreadGuard.h"
#include "ProcessorTestSupport.h"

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
    QuorvaneProcessor p;
    p.prepareToPlay (48000.0, 512);

    FakePlayHead head;
    juce::AudioPlayHead::PositionInfo position;
    position.setIsPlaying (true);
    position.setBpm (120.0);
    position.setTimeSignature (juce::AudioPlayHead::TimeSignature{ 3, 4 });
    head.position = position;
    p.setPlayHead (&head);

    auto block = makeBlock (2, 512);
    auto longBlock = makeBlock (2, 5000);
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    std::vector<float> sink ((size_t) BridgeServer::queueCapacity);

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
                p.bridge.readSamples (sink.data(), p.bridge.getReadySamples());
        }
        expectClean (what);
    };

    p.bridge.clientConnected = true;
    run ("sending", 2000, block, true);

    setParameter (p, "sendMute", 1.0f);
    run ("mute ramp", 50, block, true);
    setParameter (p, "sendMute", 0.0f);
    setParameter (p, "sendGain", -12.0f);
    run ("gain ramp", 50, block, true);

    run ("queue filling and full", 1000, block, false); // drops blocks once full
    p.bridge.emptyQueue();

    run ("block too long for the buffer", 20, longBlock, true);
    run ("zero-length block", 20, empty, true);

    head.position.reset();
    run ("no position", 100, block, true);

    // Bypassed by the host, with a client in session: positions of a consistent host,
    // of one that gives the position as the bar start, and none.
    AudioThreadGuard::resetCounts();
    for (int i = 0; i < 300; ++i)
    {
        if (i % 100 == 99)
        {
            head.position.reset();
        }
        else
        {
            auto moving = position;
            moving.setPpqPosition (0.25 * i);
            moving.setPpqPositionOfLastBarStart (i < 100 ? 3.0 * (i / 12) : 0.25 * i);
            head.position = moving;
        }

        {
            AudioThreadGuard guard;
            p.processBlockBypassed (block, midi);
        }
    }
    expectClean ("bypassed");
    EXPECT_EQ (p.bridge.getReadySamples(), 0);
    head.position = position;

    p.bridge.clientConnected = false; // the client leaves
    run ("no client", 2000, block, false);

    p.setPlayHead (nullptr);
}
