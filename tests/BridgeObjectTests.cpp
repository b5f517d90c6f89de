#include "BridgeServerProbe.h"

#include <gtest/gtest.h>

namespace
{
// Wall-clock time of one call in milliseconds, from the high-resolution counter, so a stop well
// under a millisecond still measures.
double millisecondsOf (const std::function<void()>& f)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    f();
    return juce::Time::getMillisecondCounterHiRes() - start;
}
} // namespace

TEST (BridgeObject, StartsInItsInitialState)
{
    BridgeServer bridge;
    EXPECT_EQ (bridge.getThreadName(), "Quorvane bridge");
    EXPECT_FALSE (bridge.isThreadRunning());
    EXPECT_EQ (bridge.state.load(), idle);
    EXPECT_EQ (bridge.sampleRate.load(), 48000.0);
    EXPECT_FALSE (bridge.clientConnected.load());
    EXPECT_FALSE (bridge.sharing.load());
    EXPECT_TRUE (bridge.hostName.isEmpty());
    EXPECT_TRUE (bridge.getSessionName().isEmpty());
    // The fifo's total size is pinned here, so any change to its capacity makes this test fail.
    EXPECT_EQ (BridgeServerProbe::fifo (bridge).getTotalSize(), 384000);
    EXPECT_EQ (bridge.getReadySamples(), 0);
}

TEST (BridgeObject, StopIsQuickAndASecondStopReturnsAtOnce)
{
    BridgeServer bridge;
    bridge.start();
    ASSERT_TRUE (bridge.isThreadRunning());
    bridge.start(); // a running thread is not started twice
    // The pause lets the thread get past its start-up before the first stop is timed.
    juce::Thread::sleep (50);

    const auto first = millisecondsOf ([&] { bridge.stop(); });
    EXPECT_FALSE (bridge.isThreadRunning());
    EXPECT_LT (first, 500.0);

    // The thread is already gone after the first stop, so the second must return within 20 ms
    // instead of waiting again.
    const auto second = millisecondsOf ([&] { bridge.stop(); });
    EXPECT_LT (second, 20.0);
    std::cout << "[ stop ] first " << first << " ms, second " << second << " ms\n";
}

TEST (BridgeObject, SessionNameIsACopyUnderTheLock)
{
    BridgeServer bridge;
    // A name with a two-byte UTF-8 character, so the copy has to keep more than ASCII.
    BridgeServerProbe::setSessionName (bridge, juce::CharPointer_UTF8 ("Caf\xc3\xa9 song"));
    auto copy = bridge.getSessionName();
    EXPECT_EQ (copy, juce::CharPointer_UTF8 ("Caf\xc3\xa9 song"));
    // Changing the copy must leave the bridge's own name as it was.
    copy = "changed";
    EXPECT_EQ (bridge.getSessionName(), juce::CharPointer_UTF8 ("Caf\xc3\xa9 song"));
}

TEST (WriteAll, ZeroBytesSucceedWithoutTouchingTheSocket)
{
    juce::StreamingSocket neverConnected;
    // A null pointer with zero bytes and a negative count both report success on a socket that was
    // never connected, so neither writes anything.
    EXPECT_TRUE (writeAll (neverConnected, nullptr, 0));
    EXPECT_TRUE (writeAll (neverConnected, "x", -4));
}

TEST (WriteAll, FailsOnClosedAndListeningSockets)
{
    juce::StreamingSocket closed;
    closed.close();
    EXPECT_FALSE (writeAll (closed, "abc", 3));

    juce::StreamingSocket listening;
    ASSERT_TRUE (listening.createListener (0, "127.0.0.1"));
    // A listening socket has no peer, so a write to it must fail.
    EXPECT_FALSE (writeAll (listening, "abc", 3));
}

TEST (WriteAll, SendsEveryByteToAConnectedPeer)
{
    juce::StreamingSocket listening;
    ASSERT_TRUE (listening.createListener (0, "127.0.0.1"));
    juce::StreamingSocket client;
    ASSERT_TRUE (client.connect ("127.0.0.1", listening.getBoundPort(), 1000));
    std::unique_ptr<juce::StreamingSocket> server (listening.waitForNextConnection());
    ASSERT_NE (server, nullptr);

    // 100000 bytes of i * 7 cut to a char, so a lost or shifted byte changes what arrives.
    std::vector<char> payload (100000);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = (char) (i * 7);

    // Read concurrently: 100 kB may exceed what the socket buffers hold.
    std::vector<char> received;
    std::thread reader (
        [&]
        {
            char buf[4096];
            while (received.size() < payload.size())
            {
                // The reader gives up after 2 s without data or at an end of stream, so a failed
                // write ends the test instead of hanging it.
                if (client.waitUntilReady (true, 2000) != 1)
                    break;
                const auto n = client.read (buf, sizeof (buf), false);
                if (n <= 0)
                    break;
                received.insert (received.end(), buf, buf + n);
            }
        });
    EXPECT_TRUE (writeAll (*server, payload.data(), (int) payload.size()));
    reader.join();
    EXPECT_EQ (received, payload);
}

TEST (BridgeObject, StopRightAfterStartNeverRacesTheBinding)
{
    // A host that creates and destroys a plug-in at once (a scan) stops the bridge
    // while its thread may still be binding. Vary the gap to land in that window.
    juce::Random random (7);
    double worst = 0.0;

    for (int i = 0; i < 200; ++i)
    {
        BridgeServer bridge;
        bridge.start();
        // Odd rounds sleep 0 to 2 ms and even rounds stop at once, so stops both before and during
        // the thread's binding are hit.
        if (i % 2 == 1)
            juce::Thread::sleep (random.nextInt (3));
        worst = std::max (worst, millisecondsOf ([&] { bridge.stop(); }));
        ASSERT_FALSE (bridge.isThreadRunning()) << i;
        // However early the stop, the bridge must never be left marked as connected.
        ASSERT_NE (bridge.state.load(), (int) connected) << i;
    }

    EXPECT_LT (worst, 1000.0);

    // Every port went back: a new bridge takes the first one nothing else on
    // this machine holds.
    int firstFree = 0;
    const auto ports = BridgeServer::getPortRange();

    // The loop ends at the first port this test can listen on; the probe socket goes out of scope
    // after each pass, so that port is open to the bridge.
    for (auto port = ports.first; port <= ports.last && firstFree == 0; ++port)
    {
        juce::StreamingSocket probe;
        if (probe.createListener (port, "127.0.0.1"))
            firstFree = port;
    }
    ASSERT_NE (firstFree, 0) << "every port is held by something outside this test";

    BridgeServer bridge;
    bridge.start();
    // Waits up to 2 s for the bridge to be listening before asking which port it took.
    ASSERT_TRUE (BridgeServerProbe::waitForState (bridge, listening, 2000));
    // Equal only if none of the 200 bridges above kept hold of a port.
    EXPECT_EQ (BridgeServerProbe::port (bridge), firstFree);
}
