#include "AudioCallbackRig.h"
#include "WsTestClient.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

#if !defined(__has_feature) || !__has_feature(realtime_sanitizer)
#error "This program is built only with clang's -fsanitize=realtime"
#endif

// Inside a [[clang::nonblocking]] function, and everything it calls, RealtimeSanitizer
// aborts the program on any allocation, lock or blocking system call, with a report
// naming the call. So any such call in the audio callback fails this program.

namespace
{
void runAudioCallback (QuorvaneProcessor& p, juce::AudioBuffer<float>& block, juce::MidiBuffer& midi)
    [[clang::nonblocking]]
{
    p.processBlock (block, midi);
}

void runBypassedCallback (QuorvaneProcessor& p, juce::AudioBuffer<float>& block, juce::MidiBuffer& midi)
    [[clang::nonblocking]]
{
    p.processBlockBypassed (block, midi);
}

void runInRealtimeContext (const std::function<void()>& action) [[clang::nonblocking]] { action(); }

struct ForbiddenCall
{
    const char* what;
    const char* interceptedFunction;
    std::function<void()> action;
};

std::mutex someLock;
// Keeps the compiler from eliding the allocation the self-check makes.
std::vector<int>* volatile escaped = nullptr;

const std::vector<ForbiddenCall>& forbiddenCalls()
{
    static const std::vector<ForbiddenCall> calls{
        { "allocation",
          "malloc",
          []
          {
              escaped = new std::vector<int> (10);
              delete escaped;
          } },
        { "lock", "pthread_mutex_lock", [] { const std::lock_guard<std::mutex> l (someLock); } },
        { "system call", "write", [] { [[maybe_unused]] const auto n = ::write (-1, "", 0); } },
        { "sleep", "usleep", [] { ::usleep (1); } },
    };
    return calls;
}
} // namespace

// The harness must catch what it is meant to catch, or the test below proves nothing.
TEST (RealtimeSanitizerDeathTest, EachForbiddenCallAbortsOnlyInsideTheRealtimeContext)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    for (const auto& call : forbiddenCalls())
    {
        call.action(); // harmless outside the context
        EXPECT_DEATH (runInRealtimeContext (call.action),
                      std::string ("RealtimeSanitizer.*real-time unsafe function `") + call.interceptedFunction)
            << call.what;
    }
}

// Every path of the callback, each checked afterwards to have really been taken.
TEST (RealtimeSanitizer, AudioCallbackStaysRealtimeSafeOnEveryPath)
{
    AudioCallbackRig rig;
    auto& p = rig.processor;
    auto& head = rig.head;
    auto& block = rig.block;
    auto& midi = rig.midi;
    auto& sink = rig.sink;

    const auto run = [&] (int blocks, juce::AudioBuffer<float>& b)
    {
        for (int i = 0; i < blocks; ++i)
            runAudioCallback (p, b, midi);
    };

    // Sending: every block reaches the queue.
    p.bridge.clientConnected = true;
    for (int i = 0; i < 200; ++i)
    {
        run (1, block);
        ASSERT_EQ (rig.drain(), 1024) << i;
    }
    EXPECT_EQ (BridgeServerProbe::transport (p.bridge).numerator, 3);

    // Mute: a 2400-frame fade, then silence, still sent.
    setParameter (p, "sendMute", 1.0f);
    run (6, block);
    rig.drain();
    run (1, block);
    ASSERT_EQ (rig.drain(), 1024);
    EXPECT_EQ (sink[0], 0.0f);

    // Gain ramp back up to -12 dB.
    setParameter (p, "sendMute", 0.0f);
    setParameter (p, "sendGain", -12.0f);
    run (1, block);
    ASSERT_EQ (rig.drain(), 1024);
    EXPECT_GT (sink[1022], 0.0f);
    EXPECT_LT (sink[1022], juce::Decibels::decibelsToGain (-12.0f) * block.getSample (0, 511));

    // Full queue: blocks are dropped whole once no more fit.
    run (400, block);
    const auto full = p.bridge.getReadySamples();
    EXPECT_GT (full, BridgeServer::queueCapacity - 1024 - 1);
    run (10, block);
    EXPECT_EQ (p.bridge.getReadySamples(), full);
    p.bridge.emptyQueue();

    // Blocks the buffer cannot hold, and empty ones.
    run (5, rig.longBlock);
    run (5, rig.empty);
    EXPECT_EQ (p.bridge.getReadySamples(), 0);

    // No position, then no play head at all.
    head.position.reset();
    run (5, block);
    p.setPlayHead (nullptr);
    run (5, block);
    EXPECT_EQ (rig.drain(), 10 * 1024);
    p.setPlayHead (&head);

    // The client leaves while the callback runs: another thread flips the flag
    // as the bridge thread would, so some blocks pass the send test and then
    // find no client in pushAudio.
    std::atomic<bool> stop{ false };
    std::thread flipper (
        [&]
        {
            for (int i = 0; i < 20000 && !stop.load(); ++i)
            {
                p.bridge.clientConnected = (i % 2) == 0;
                std::this_thread::yield();
            }
        });
    for (int i = 0; i < 2000; ++i)
    {
        run (1, block);
        if (i % 100 == 0)
            p.bridge.emptyQueue();
    }
    stop = true;
    flipper.join();

    // Bypassed by the host: only the transport is taken, its bar start judged on the
    // way, from a consistent host, one that gives the position as the bar start, and none.
    p.bridge.clientConnected = true;
    p.bridge.emptyQueue();
    rig.forEachBypassedPosition ([&] { runBypassedCallback (p, block, midi); });
    EXPECT_EQ (p.bridge.getReadySamples(), 0);
    EXPECT_EQ (BridgeServerProbe::transport (p.bridge).ppq, 0.25 * 298);

    // No client: the skip path.
    p.bridge.clientConnected = false;
    p.bridge.emptyQueue();
    const auto countBefore = p.meterSampleCount.load();
    run (500, block);
    EXPECT_EQ (p.bridge.getReadySamples(), 0);
    EXPECT_EQ (p.meterSampleCount.load(), countBefore);
}

// The same callback while the real bridge thread serves a real client on 127.0.0.1,
// drains the queue beside it, and cleans up when the client drops its connection.
TEST (RealtimeSanitizer, AudioCallbackStaysRealtimeSafeWhileAClientComesAndGoes)
{
    QuorvaneProcessor p;
    p.prepareToPlay (48000.0, 256);
    ASSERT_TRUE (BridgeServerProbe::waitForState (p.bridge, listening, 2000));

    WsTestClient client (BridgeServerProbe::port (p.bridge));
    ASSERT_TRUE (client.upgrade());
    ASSERT_TRUE (BridgeServerProbe::waitForState (p.bridge, connected, 2000));

    // The client reads a number of audio frames, then drops the connection mid-stream.
    std::atomic<int> audioFrames{ 0 };
    std::thread reader (
        [&]
        {
            const auto deadline = juce::Time::getMillisecondCounter() + 5000;
            while (audioFrames.load() < 20 && juce::Time::getMillisecondCounter() < deadline)
                if (const auto frame = client.readFrame (50); frame && frame->opcode == binaryFrame)
                    ++audioFrames;
            client.reset();
        });

    auto block = makeBlock (2, 256);
    juce::MidiBuffer midi;
    int blocks = 0;

    // Until the bridge has seen the client go, then as long again without it.
    for (; blocks < 20000 && p.bridge.state.load() != listening; ++blocks)
    {
        runAudioCallback (p, block, midi);
        juce::Thread::sleep (1);
    }
    reader.join();

    // A block that passed the send test just before the client went may still have
    // been queued; nothing after it is.
    const auto leftOver = p.bridge.getReadySamples();
    EXPECT_LE (leftOver, 2 * 256);

    for (int i = 0; i < blocks && i < 2000; ++i)
        runAudioCallback (p, block, midi);

    EXPECT_GE (audioFrames.load(), 20);
    EXPECT_EQ (p.bridge.state.load(), (int) listening);
    EXPECT_FALSE (p.bridge.clientConnected.load());
    EXPECT_EQ (p.bridge.getReadySamples(), leftOver);
}
