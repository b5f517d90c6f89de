/*
 * Drives the bridge's connection handshake over real loopback sockets and checks what it answers,
 * when, and what it leaves behind. The Handshake fixture counts open descriptors around each test,
 * runs the handshake on the test thread, and times it. Background threads play the client or the
 * host during the handshake. Tests of the time limit install a clock that runs ten times real
 * speed from just before the 32-bit millisecond counter wraps. The tests cover refusal, answers at
 * the limit, stop requests, peers that vanish, and the socket state left afterwards.
 */
#include "BridgeServerProbe.h"
#include "HandshakeTexts.h"
#include "LoopbackPair.h"
#include "LoopbackSockets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>

using namespace handshake_texts;

namespace
{
using Clock = std::chrono::steady_clock;

int millisecondsBetween (Clock::time_point from, Clock::time_point to)
{
    // Truncates to whole milliseconds, so the timing checks allow a 10 ms margin below their
    // targets.
    return (int) std::chrono::duration_cast<std::chrono::milliseconds> (to - from).count();
}

void sleepMs (int ms) { std::this_thread::sleep_for (std::chrono::milliseconds (ms)); }

// The bridge's clock for these tests: ten times faster than real time, and 1 s of
// its time before the 32-bit millisecond counter wraps when a test starts it, so
// the handshake's 2000 ms pass the wrap and take 200 ms of the test's time.
constexpr int clockSpeedUp = 10;
// Holds the start as a steady_clock tick count in an atomic, since the bridge reads the clock
// through a plain function pointer with no context.
std::atomic<Clock::rep> fastClockOrigin{ 0 };

std::uint32_t readFastClock()
{
    // Real milliseconds since useFastClock was last called.
    const auto realMs = std::chrono::duration_cast<std::chrono::milliseconds> (
                            Clock::now() - Clock::time_point (Clock::duration (fastClockOrigin.load())))
                            .count();
    // Starts 1000 below the counter's maximum and adds 10 per real millisecond. After 100 real ms,
    // 0xFFFFFFFF - 999 + 1000 wraps to 0, and the 2000 ms limit ends at 200 real ms.
    return 0xFFFFFFFFu - 999u + (std::uint32_t) (clockSpeedUp * realMs);
}

void useFastClock (BridgeServer& bridge)
{
    // The origin is set before the clock is installed, so the bridge's first reading already
    // starts just before the wrap.
    fastClockOrigin = Clock::now().time_since_epoch().count();
    BridgeServerProbe::setClock (bridge, &readFastClock);
}

// The handshake's limits, with room for a loaded machine.
constexpr int timeLimitMs = 2000;
// Extra time allowed past a limit for the answer to go out on a loaded machine.
constexpr int lateAnswerSlackMs = 300;
// The longest allowed gap between a stop request and the handshake returning.
constexpr int stopLatencyMs = 250;
// Bound for anything expected promptly, and the wait for the client's reads.
constexpr int promptMs = 1000;

// Runs a piece of client behaviour beside the handshake; always joined.
class Background final
{
public:
    explicit Background (std::function<void()> work) : thread (std::move (work)) {}
    // Joining in the destructor keeps a test that leaves early through ASSERT from destroying a
    // joinable thread, which would terminate the program.
    ~Background() { join(); }

    void join()
    {
        if (thread.joinable())
            thread.join();
    }

private:
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (Background)
};

struct Outcome
{
    bool result = false;
    bool takeover = false;
    int elapsedMs = 0;
    // Taken as soon as the handshake returns, so stop latency is measured against that moment.
    Clock::time_point returnedAt;
};

class Handshake : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A send to a vanished peer must fail, not end the test program.
        std::signal (SIGPIPE, SIG_IGN);
        // Counted after SIGPIPE is ignored and before any connection opens, so it is the baseline
        // TearDown compares with.
        descriptorsAtStart = countOpenDescriptors();
    }

    void TearDown() override
    {
        // Connections are closed first, so only sockets left open elsewhere change the count.
        connections.clear();
        EXPECT_EQ (countOpenDescriptors(), descriptorsAtStart) << "a socket was left open";
    }

    // A fresh connection, or nullptr when none could be set up.
    LoopbackPair* connect()
    {
        // A pair that failed to open is still kept, so whatever it did open is closed in TearDown.
        connections.push_back (std::make_unique<LoopbackPair>());
        return connections.back()->isOpen() ? connections.back().get() : nullptr;
    }

    Outcome runHandshake (LoopbackPair& connection) { return runHandshake (server, connection); }

    static Outcome runHandshake (BridgeServer& bridge, LoopbackPair& connection)
    {
        Outcome outcome;
        // Starting true means a false result proves the handshake wrote false itself.
        outcome.takeover = true; // must be cleared on entry
        const auto start = Clock::now();
        outcome.result = BridgeServerProbe::performHandshake (bridge, connection.serverSide(), outcome.takeover);
        outcome.returnedAt = Clock::now();
        outcome.elapsedMs = millisecondsBetween (start, outcome.returnedAt);
        return outcome;
    }

    // The handshake, with `beside` playing the client or the host on a thread of
    // its own that is joined before this returns.
    Outcome runHandshakeBeside (LoopbackPair& connection, std::function<void()> beside)
    {
        return runHandshakeBeside (server, connection, std::move (beside));
    }

    static Outcome runHandshakeBeside (BridgeServer& bridge, LoopbackPair& connection, std::function<void()> beside)
    {
        // The thread starts before the handshake, so its client or host actions happen while the
        // handshake is running.
        Background background (std::move (beside));
        const auto outcome = runHandshake (bridge, connection);
        // Joined before returning, so later checks never race the background work.
        background.join();
        return outcome;
    }

    // Never started: the handshake runs on the test thread.
    BridgeServer server;

private:
    std::vector<std::unique_ptr<LoopbackPair>> connections;
    int descriptorsAtStart = 0;
};

} // namespace

//==============================================================================
// One request of each answer over a real connection; every request and answer
// byte is pinned by the request reader's tests.
TEST_F (Handshake, AnswersEachKindOfRequestOnTheConnection)
{
    struct Case
    {
        const char* label;
        std::string request;
        std::string answer;
        size_t answerLength;
        bool result;
        bool takeover;
    };

    // The preflight and the refused origin both return false, so neither starts a session, yet
    // each still gets its own answer.
    const std::vector<Case> cases = {
        { "takeover in the query",
          upgradeRequest ("GET /session?takeover=1 HTTP/1.1", "https://quorvane.app"),
          upgradeAnswer (sampleAccept),
          129,
          true,
          true },
        { "preflight from an accepted origin",
          "OPTIONS /session HTTP/1.1\r\nOrigin: http://localhost:5173\r\nAccess-Control-Request-Method: GET\r\n"
          "Access-Control-Request-Private-Network: true\r\n\r\n",
          openPreflight ("http://localhost:5173"),
          208 + 21,
          false,
          false },
        { "refused origin",
          upgradeRequest ("GET /session?takeover=1 HTTP/1.1", "https://example.com"),
          refusal,
          64,
          false,
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto* opened = connect();
        ASSERT_NE (opened, nullptr);
        auto& connection = *opened;
        ASSERT_TRUE (connection.clientSends (c.request));

        const auto outcome = runHandshake (connection);
        // Reading until the close shows the bridge ended each exchange and sent nothing past the
        // answer.
        const auto received = connection.receiveUntilClosed (promptMs);

        EXPECT_EQ (outcome.result, c.result);
        EXPECT_EQ (outcome.takeover, c.takeover);
        EXPECT_LT (outcome.elapsedMs, promptMs);
        EXPECT_EQ (received, c.answer);
        // The length is checked as well as the text, so the answer helpers and the bytes sent are
        // held to the same size.
        EXPECT_EQ (received.size(), c.answerLength);
    }
}

TEST_F (Handshake, SilentPeerIsRefusedAtTheTimeLimit)
{
    struct Case
    {
        const char* label;
        bool newcomer; // during a session, when the stream waits for the handshake
        // A row's allowed span is limitMs - 10 to limitMs + 100 + lateAnswerSlackMs; for 200 that
        // is 190 to 600 ms.
        int limitMs;   // of the test's time
    };

    // The fast clock across the counter's wrap for the full limit; real time for
    // the newcomer's, which stalls a live stream.
    const std::vector<Case> cases = { { "no session, fast clock across the wrap", false, timeLimitMs / clockSpeedUp },
                                      { "newcomer during a session", true, 200 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto* opened = connect();
        ASSERT_NE (opened, nullptr);
        auto& connection = *opened;
        BridgeServer bridge;

        if (!c.newcomer)
            useFastClock (bridge);

        Outcome outcome;
        const auto start = Clock::now();
        outcome.result =
            c.newcomer ? BridgeServerProbe::performNewcomerHandshake (bridge, connection.serverSide(), outcome.takeover)
                       : BridgeServerProbe::performHandshake (bridge, connection.serverSide(), outcome.takeover);
        outcome.elapsedMs = millisecondsBetween (start, Clock::now());

        EXPECT_FALSE (outcome.result);
        EXPECT_GE (outcome.elapsedMs, c.limitMs - 10);
        EXPECT_LE (outcome.elapsedMs, c.limitMs + 100 + lateAnswerSlackMs);
        EXPECT_EQ (connection.receiveUntilClosed (promptMs), refusal);
    }
}

TEST_F (Handshake, UnendedHeadIsAnsweredAtTheTimeLimit)
{
    struct Case
    {
        const char* label;
        std::string head;
        // The trickle stops once the handshake returns, or after 60 bytes (about 3 s), so the
        // thread cannot outlive the row for long.
        bool trickle; // keeps adding a byte to the last header every 50 ms
    };

    // None of these heads ends with CR LF CR LF, yet each is expected to get the upgrade answer
    // built from its key once the limit passes.
    const std::vector<Case> cases = {
        { "lines ending in LF alone", "GET / HTTP/1.1\nOrigin: http://localhost\nSec-WebSocket-Key: abc\n\n", false },
        { "last empty line missing",
          "GET / HTTP/1.1\r\nOrigin: http://localhost\r\nSec-WebSocket-Key: abc\r\n",
          false },
        { "peer that never stops sending",
          "GET / HTTP/1.1\r\nOrigin: http://localhost\r\nSec-WebSocket-Key: abc\r\nX-Pad: ",
          true },
    };

    const auto answer = upgradeAnswer (keyAbcAccept);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto* opened = connect();
        ASSERT_NE (opened, nullptr);
        auto& connection = *opened;
        ASSERT_TRUE (connection.clientSends (c.head));

        std::atomic<bool> answered{ false };
        Background client (
            [&]
            {
                for (int i = 0; c.trickle && !answered && i < 60; ++i)
                {
                    sleepMs (50);
                    connection.clientSends ("a");
                }
            });

        BridgeServer bridge;
        useFastClock (bridge);
        const auto outcome = runHandshake (bridge, connection);
        // Set only after the handshake returns, so the trickle covers the whole limit and shows
        // that arriving bytes do not extend it.
        answered = true;
        client.join();

        EXPECT_TRUE (outcome.result);
        EXPECT_GE (outcome.elapsedMs, timeLimitMs / clockSpeedUp - 10);
        EXPECT_LE (outcome.elapsedMs, timeLimitMs / clockSpeedUp + 100 + lateAnswerSlackMs);
        EXPECT_EQ (connection.clientReceivesText (answer.size(), promptMs), answer);
    }
}

// The reading loop goes on across reads until the reader has the whole request.
TEST_F (Handshake, RequestInPiecesIsAnsweredWhenItsLastByteArrives)
{
    struct Case
    {
        const char* label;
        std::string request;
        size_t firstPiece;
        std::string answer;
    };

    const auto padded = paddedHead();

    // The first row holds back the last two bytes. The second sends exactly 8192 bytes first, and
    // the rest after the pause.
    const std::vector<Case> cases = {
        { "split after CR LF", standardRequest, standardRequest.size() - 2, upgradeAnswer (sampleAccept) },
        { "8192 bytes keep reading", padded, 8192, upgradeAnswer (keyAbcAccept) },
    };

    constexpr int pauseMs = 150;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto* opened = connect();
        ASSERT_NE (opened, nullptr);
        auto& connection = *opened;

        const auto client = [&]
        {
            connection.clientSends (c.request.substr (0, c.firstPiece));
            sleepMs (pauseMs);
            connection.clientSends (c.request.substr (c.firstPiece));
        };

        const auto outcome = runHandshakeBeside (connection, client);

        EXPECT_TRUE (outcome.result);
        EXPECT_LT (outcome.elapsedMs, promptMs);
        // The handshake cannot finish before the second piece arrives after the pause, so it must
        // take at least pauseMs.
        EXPECT_GE (outcome.elapsedMs, pauseMs - 10);
        EXPECT_EQ (connection.receiveUntilClosed (promptMs), c.answer);
    }
}

TEST_F (Handshake, StopRequestEndsReadingPromptlyWithoutAnAnswer)
{
    struct Case
    {
        const char* label;
        std::function<void (LoopbackPair&)> prepare;
    };

    const std::vector<Case> cases = {
        { "silent peer", [] (LoopbackPair&) {} },
        { "part of a head",
          [] (LoopbackPair& c) { c.clientSends ("GET / HTTP/1.1\r\nOrigin: http://localhost\r\n"); } },
    };

    constexpr int stopAfterMs = 300;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto* opened = connect();
        ASSERT_NE (opened, nullptr);
        auto& connection = *opened;
        c.prepare (connection);

        // The stop request cannot be withdrawn, so each row has its own server.
        BridgeServer stopping;
        Clock::time_point stoppedAt;
        const auto host = [&]
        {
            sleepMs (stopAfterMs);
            stoppedAt = Clock::now();
            // The stop comes from another thread while the handshake is waiting on the socket.
            stopping.signalThreadShouldExit();
        };

        const auto outcome = runHandshakeBeside (stopping, connection, host);

        EXPECT_FALSE (outcome.result);
        EXPECT_FALSE (outcome.takeover);
        EXPECT_GE (outcome.elapsedMs, stopAfterMs - 10);
        // A short return after the stop shows the handshake checks the stop request while waiting.
        EXPECT_LT (millisecondsBetween (stoppedAt, outcome.returnedAt), stopLatencyMs);
        // The bridge sends no answer even when part of a head has arrived.
        EXPECT_EQ (connection.receiveUntilClosed (promptMs), "");
    }
}

TEST_F (Handshake, StopRequestedBeforehandReadsAndSendsNothing)
{
    auto* opened = connect();
    ASSERT_NE (opened, nullptr);
    auto& connection = *opened;
    ASSERT_TRUE (connection.clientSends (standardRequest));
    server.signalThreadShouldExit();

    const auto outcome = runHandshake (connection);

    EXPECT_FALSE (outcome.result);
    EXPECT_FALSE (outcome.takeover);
    // The stop is seen before any read, so the handshake returns within 50 ms with the request
    // untouched.
    EXPECT_LT (outcome.elapsedMs, 50);

    // The request is still unread in the socket.
    EXPECT_EQ (connection.drainServerSide (standardRequest.size()), standardRequest);
    EXPECT_EQ (connection.receiveUntilClosed (promptMs), "");
}

TEST_F (Handshake, PeerGoneBeforeTheHeadEndsGetsNoAnswer)
{
    struct Case
    {
        const char* label;
        std::string sentFirst;
        bool reset; // otherwise the client only stops sending
    };

    // The "closes inside the head end" row stops one LF short of a complete head, so the bridge
    // must not answer a nearly complete head.
    const std::vector<Case> cases = {
        { "closes without a byte", "", false },
        { "closes half-way",
          "GET /session HTTP/1.1\r\nOrigin: https://quorvane.app\r\nSec-WebSocket-Key: abc\r\n",
          false },
        { "closes inside the head end",
          "GET / HTTP/1.1\r\nOrigin: http://localhost\r\nSec-WebSocket-Key: abc\r\n\r",
          false },
        { "resets half-way", "GET /session HTTP/1.1\r\nOrigin: https://quorvane.app\r\n", true },
    };

    constexpr int pauseMs = 150;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto* opened = connect();
        ASSERT_NE (opened, nullptr);
        auto& connection = *opened;

        const auto client = [&]
        {
            connection.clientSends (c.sentFirst);
            sleepMs (pauseMs);

            // A reset drops the connection, while shutting down writes only sends an end of stream
            // and leaves the client able to read.
            if (c.reset)
                connection.resetFromClient();
            else
                connection.shutDownClientWrites();
        };

        const auto outcome = runHandshakeBeside (connection, client);

        EXPECT_FALSE (outcome.result);
        EXPECT_FALSE (outcome.takeover);
        EXPECT_GE (outcome.elapsedMs, pauseMs - 10);
        EXPECT_LT (outcome.elapsedMs, promptMs);

        // After a reset the client's end cannot be read, so only the rows that shut down writes
        // check for an empty answer.
        if (!c.reset)
            EXPECT_EQ (connection.receiveUntilClosed (promptMs), "");
    }
}

TEST_F (Handshake, FailingReadinessWaitEndsTheHandshakeAtOnce)
{
    // A socket that is no longer connected fails every wait at once: nothing can
    // arrive on it and no answer can leave, so trying again would only spin.
    auto* opened = connect();
    ASSERT_NE (opened, nullptr);
    auto& connection = *opened;
    // Only the bridge's end is closed, while the client stays open to show that nothing is sent.
    connection.serverSide().close();

    const auto outcome = runHandshake (connection);

    EXPECT_FALSE (outcome.result);
    EXPECT_FALSE (outcome.takeover);
    EXPECT_LT (outcome.elapsedMs, 50);
    EXPECT_EQ (connection.receiveUntilClosed (promptMs), "");
}

TEST_F (Handshake, UpgradeThatCannotBeSentFails)
{
    auto* opened = connect();
    ASSERT_NE (opened, nullptr);
    auto& connection = *opened;
    ASSERT_TRUE (connection.clientSends (upgradeRequest ("GET /?takeover=1 HTTP/1.1", "https://quorvane.app")));
    // Shutting down writes on the bridge's end leaves the request readable but makes the answer's
    // send fail.
    ASSERT_EQ (::shutdown (connection.serverSide().getRawSocketHandle(), SHUT_WR), 0);

    const auto outcome = runHandshake (connection);

    EXPECT_FALSE (outcome.result);
    EXPECT_TRUE (outcome.takeover); // decided before the answer went out
    EXPECT_LT (outcome.elapsedMs, promptMs);
    EXPECT_EQ (connection.receiveUntilClosed (promptMs), "");
}

TEST_F (Handshake, LeavesTheConnectionNonBlocking)
{
    auto* opened = connect();
    ASSERT_NE (opened, nullptr);
    auto& connection = *opened;
    const auto handle = connection.serverSide().getRawSocketHandle();
    // Blocking at the start, so the check below proves the handshake switched the socket to
    // nonblocking.
    ASSERT_EQ (fcntl (handle, F_GETFL) & O_NONBLOCK, 0);
    ASSERT_TRUE (connection.clientSends (standardRequest));

    const auto outcome = runHandshake (connection);

    EXPECT_TRUE (outcome.result);
    EXPECT_NE (fcntl (handle, F_GETFL) & O_NONBLOCK, 0);

    // A read with nothing to read must return at once.
    char byte = 0;
    const auto start = Clock::now();
    // A read with nothing waiting returns 0 at once instead of blocking, so the session's reads
    // can poll.
    EXPECT_EQ (connection.serverSide().read (&byte, 1, false), 0);
    EXPECT_LT (millisecondsBetween (start, Clock::now()), 50);
}

TEST_F (Handshake, BytesAfterTheHeadInTheSameReadAreDroppedLaterOnesArriveWhole)
{
    auto* opened = connect();
    ASSERT_NE (opened, nullptr);
    auto& connection = *opened;
    ASSERT_TRUE (connection.clientSends (standardRequest + "early bytes"));

    const auto outcome = runHandshake (connection);
    ASSERT_TRUE (outcome.result);

    const auto answer = upgradeAnswer (sampleAccept);
    EXPECT_EQ (connection.clientReceivesText (answer.size(), promptMs), answer);
    // The bytes that arrived with the head are gone, since nothing is readable on the bridge's end
    // afterwards.
    EXPECT_EQ (connection.serverSide().waitUntilReady (true, 50), 0);

    // A masked text frame "hi", sent once the answer is in.
    const std::string frame = "\x81\x82\x01\x02\x03\x04"
                              "ik";
    // Mask 01 02 03 04 on "ik" gives "hi", and a length byte of 0x82 means masked with two payload
    // bytes.
    ASSERT_TRUE (connection.clientSends (frame));
    // The frame reaches the bridge's end unread and whole, since the handshake read nothing past
    // the head.
    EXPECT_EQ (connection.drainServerSide (frame.size()), frame);
}
