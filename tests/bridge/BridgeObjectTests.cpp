#include "BridgeServerProbe.h"
#include "bridge/SocketFlags.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
// The bridge's clock for a test: real time, 500 ms short of the 32-bit counter's
// wrap when the test starts it.
std::atomic<double> wrapClockOrigin{ 0.0 };

std::uint32_t readClockNearTheWrap()
{
    const auto realMs = juce::Time::getMillisecondCounterHiRes() - wrapClockOrigin.load();
    return 0xFFFFFFFFu - 499u + (std::uint32_t) realMs;
}

// Voluntary context switches of the bridge thread so far: one per wake-up of a
// thread that sleeps in a wait. -1 when the thread is not found.
long bridgeThreadWakeUps()
{
    auto* dir = opendir ("/proc/self/task");

    if (dir == nullptr)
        return -1;

    long result = -1;

    while (auto* entry = readdir (dir))
    {
        const std::string task = std::string ("/proc/self/task/") + entry->d_name;
        std::ifstream comm (task + "/comm");
        std::string name;

        if (!std::getline (comm, name) || name != "Quorvane bridge")
            continue;

        std::ifstream status (task + "/status");

        for (std::string line; std::getline (status, line);)
            if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
                result = std::stol (line.substr (line.find (':') + 1));
    }

    closedir (dir);
    return result;
}

// Takes every descriptor the process may still open, under a lowered limit, and
// gives them all back (and the limit) when it goes.
class DescriptorsExhausted final
{
public:
    DescriptorsExhausted()
    {
        getrlimit (RLIMIT_NOFILE, &saved);
        auto lowered = saved;
        lowered.rlim_cur = std::min<rlim_t> (saved.rlim_cur, 1024);
        setrlimit (RLIMIT_NOFILE, &lowered);

        for (;;)
        {
            const auto fd = open ("/dev/null", O_RDONLY | O_CLOEXEC);

            if (fd < 0)
                break;

            held.push_back (fd);
        }
    }

    ~DescriptorsExhausted()
    {
        for (const auto fd : held)
            close (fd);

        setrlimit (RLIMIT_NOFILE, &saved);
    }

    bool noneLeft() const { return open ("/dev/null", O_RDONLY) < 0 && errno == EMFILE; }

private:
    rlimit saved{};
    std::vector<int> held;
};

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
    EXPECT_EQ (BridgeServerProbe::queue (bridge).getCapacity(), 384000);
    EXPECT_EQ (bridge.getReadySamples(), 0);
}

TEST (BridgeObject, StopIsQuickAndASecondStopReturnsAtOnce)
{
    BridgeServer bridge;
    bridge.start();
    ASSERT_TRUE (bridge.isThreadRunning());
    bridge.start(); // a running thread is not started twice
    juce::Thread::sleep (50);

    const auto first = millisecondsOf ([&] { bridge.stop(); });
    EXPECT_FALSE (bridge.isThreadRunning());
    EXPECT_LT (first, 500.0);

    const auto second = millisecondsOf ([&] { bridge.stop(); });
    EXPECT_LT (second, 20.0);
    std::cout << "[ stop ] first " << first << " ms, second " << second << " ms\n";
}

TEST (BridgeObject, SessionNameIsACopyUnderTheLock)
{
    BridgeServer bridge;
    BridgeServerProbe::setSessionName (bridge, juce::CharPointer_UTF8 ("Caf\xc3\xa9 song"));
    auto copy = bridge.getSessionName();
    EXPECT_EQ (copy, juce::CharPointer_UTF8 ("Caf\xc3\xa9 song"));
    copy = "changed";
    EXPECT_EQ (bridge.getSessionName(), juce::CharPointer_UTF8 ("Caf\xc3\xa9 song"));
}

TEST (WriteAll, ZeroBytesSucceedWithoutTouchingTheSocket)
{
    juce::StreamingSocket neverConnected;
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
        if (i % 2 == 1)
            juce::Thread::sleep (random.nextInt (3));
        worst = std::max (worst, millisecondsOf ([&] { bridge.stop(); }));
        ASSERT_FALSE (bridge.isThreadRunning()) << i;
        ASSERT_NE (bridge.state.load(), (int) connected) << i;
    }

    EXPECT_LT (worst, 1000.0);

    // Every port went back: a new bridge takes the first one nothing else on
    // this machine holds.
    int firstFree = 0;
    const auto ports = BridgeServer::getPortRange();

    for (auto port = ports.first; port <= ports.last && firstFree == 0; ++port)
    {
        juce::StreamingSocket probe;
        if (probe.createListener (port, "127.0.0.1"))
            firstFree = port;
    }
    ASSERT_NE (firstFree, 0) << "every port is held by something outside this test";

    BridgeServer bridge;
    bridge.start();
    ASSERT_TRUE (BridgeServerProbe::waitForState (bridge, listening, 2000));
    EXPECT_EQ (BridgeServerProbe::port (bridge), firstFree);
}

//==============================================================================
TEST (BridgeStop, EndsTheThreadByItselfWithNoDescriptorToSpare)
{
    // stop() cannot make its wake-up connection, so the thread must notice the
    // stop request on its own instead of being killed by the framework.
    BridgeServer bridge;
    bridge.start();
    ASSERT_TRUE (BridgeServerProbe::waitForState (bridge, listening, 2000));

    double stopMs = 0.0;
    bool stillRunning = true;
    {
        DescriptorsExhausted exhausted;
        ASSERT_TRUE (exhausted.noneLeft());
        stopMs = millisecondsOf ([&] { bridge.stop(); });
        stillRunning = bridge.isThreadRunning();
    }

    std::cout << "[ stop ] with no descriptor left: " << stopMs << " ms\n";
    EXPECT_FALSE (stillRunning);
    EXPECT_LT (stopMs, 1500.0) << "the thread did not end by itself well within the 2000 ms";
    EXPECT_EQ (bridge.state.load(), (int) listening);
}

TEST (BridgeStop, WakesTheThreadAtOnceAcrossTheCounterWrap)
{
    // Every time limit counts elapsed time: a deadline made by adding to a counter
    // that is about to wrap would end the wake-up loop before its first try.
    BridgeServer bridge;
    wrapClockOrigin = juce::Time::getMillisecondCounterHiRes();
    BridgeServerProbe::setClock (bridge, &readClockNearTheWrap);
    bridge.start();
    ASSERT_TRUE (BridgeServerProbe::waitForState (bridge, listening, 2000));
    juce::Thread::sleep (200);

    const auto stopMs = millisecondsOf ([&] { bridge.stop(); });

    EXPECT_FALSE (bridge.isThreadRunning());
    EXPECT_LT (stopMs, 500.0) << "the wake-up connection was not made";
}

TEST (BridgeStop, ListeningThreadWakesAtMostAboutOnceASecond)
{
    BridgeServer bridge;
    bridge.start();
    ASSERT_TRUE (BridgeServerProbe::waitForState (bridge, listening, 2000));
    juce::Thread::sleep (100);

    const auto before = bridgeThreadWakeUps();
    ASSERT_GE (before, 0) << "the bridge thread was not found";
    juce::Thread::sleep (3500);
    const auto wakeUps = bridgeThreadWakeUps() - before;

    std::cout << "[ idle ] wake-ups in 3.5 s: " << wakeUps << "\n";
    EXPECT_LE (wakeUps, 6);
    bridge.stop();
}

TEST (BridgeListener, IsKeptFromChildProcessesAndNeverBlocksInAccept)
{
    BridgeServer bridge;
    bridge.start();
    ASSERT_TRUE (BridgeServerProbe::waitForState (bridge, listening, 2000));

    const auto handle = BridgeServerProbe::listener (bridge).getRawSocketHandle();
    ASSERT_GE (handle, 0);
    EXPECT_NE (fcntl (handle, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE (fcntl (handle, F_GETFL) & O_NONBLOCK, 0);
    bridge.stop();
}

TEST (BridgeListener, AcceptTakesAPendingConnectionOrReturnsAtOnce)
{
    juce::StreamingSocket listener;
    ASSERT_TRUE (listener.createListener (0, "127.0.0.1"));
    ASSERT_TRUE (prepareListener (listener));

    // Nothing pending, as after a connection that vanished once the wait saw it.
    std::unique_ptr<juce::StreamingSocket> none;
    const auto emptyMs = millisecondsOf ([&] { none = acceptPending (listener); });
    EXPECT_EQ (none, nullptr);
    EXPECT_LT (emptyMs, 50.0);

    juce::StreamingSocket client;
    ASSERT_TRUE (client.connect ("127.0.0.1", listener.getBoundPort(), 1000));
    ASSERT_EQ (listener.waitUntilReady (true, 1000), 1);
    const auto accepted = acceptPending (listener);
    ASSERT_NE (accepted, nullptr);
    EXPECT_NE (fcntl (accepted->getRawSocketHandle(), F_GETFD) & FD_CLOEXEC, 0);
}

// stop()'s wake-up, like the bridge's other sockets, is kept from child processes.
TEST (BridgeListener, WakeUpConnectionIsKeptFromChildProcesses)
{
    juce::StreamingSocket listener;
    ASSERT_TRUE (listener.createListener (0, "127.0.0.1"));

    const KeptLoopbackConnection wake (listener.getBoundPort(), 100);
    ASSERT_TRUE (wake.isConnected());
    ASSERT_GE (wake.getRawSocketHandle(), 0);
    EXPECT_NE (fcntl (wake.getRawSocketHandle(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ (listener.waitUntilReady (true, 1000), 1) << "no connection reached the listener";
}

TEST (BridgeListener, WakeUpConnectionGivesUpOnAPortNobodyListensOn)
{
    int port = 0;
    {
        juce::StreamingSocket listener;
        ASSERT_TRUE (listener.createListener (0, "127.0.0.1"));
        port = listener.getBoundPort();
    }

    std::unique_ptr<KeptLoopbackConnection> wake;
    const auto ms = millisecondsOf ([&] { wake = std::make_unique<KeptLoopbackConnection> (port, 100); });
    EXPECT_FALSE (wake->isConnected());
    EXPECT_LT (ms, 1000.0);
}
