/*
 * Integration tests of a running BridgeServer over real loopback sockets, mostly on the
 * BridgeSessionTest fixture, which supplies port, host and startSession. They cover the opening
 * messages, the transport cadence, how queued audio is framed and dropped on a rate change,
 * newcomers and takeovers during a session, each way a session ends, failed sends at each stage,
 * accept failures under a descriptor limit, port choice and stopping from each state. Timing
 * checks allow for late reads on a loaded machine. Several tests end by starting a fresh session
 * to prove the bridge listens again.
 */
#include "BridgeServerProbe.h"
#include "BridgeSessionTest.h"
#include "LoopbackSockets.h"
#include "SessionTestHelpers.h"
#include "StateWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using Clock = SteadyClock;

/*  The host's audio thread calling every 10 ms with the transport as last set, as a
    playing host does: a host that stops calling is taken to have stopped.

    Threading contract: while it lives, its thread is the only user of the host; the
    test thread leaves the host alone until it is destroyed. running is written by
    the test thread and read by the caller thread (seq-cst).
*/
class HostKeepsCalling final
{
public:
    // The thread starts in the initialiser list, so it relies on host and running being declared
    // before thread; members initialise in declaration order, and moving thread above them would
    // let the lambda see them uninitialised.
    explicit HostKeepsCalling (FakeHost& hostToCall)
        : host (hostToCall), thread (
                                 [this]
                                 {
                                     while (running.load())
                                     {
                                         // 480 frames every 10 ms is real time at 48000 Hz;
                                         // silence suffices because only the calls themselves
                                         // matter.
                                         host.feedConstant (480, 0.0f);
                                         std::this_thread::sleep_for (std::chrono::milliseconds (10));
                                     }
                                 })
    {
    }

    // Once the join returns, the test thread may use the host again.
    ~HostKeepsCalling()
    {
        running.store (false);
        thread.join();
    }

private:
    FakeHost& host;
    std::atomic<bool> running{ true };
    std::thread thread;

    HostKeepsCalling (const HostKeepsCalling&) = delete;
    HostKeepsCalling& operator= (const HostKeepsCalling&) = delete;
};

//==============================================================================
class SessionStart : public BridgeSessionTest, public ::testing::WithParamInterface<const char*>
{
};

// Run for both request targets. The session must open with the hello and then the stopped
// transport, both unfragmented text frames. The transport must come within 500 ms, and nothing
// more may follow for the next 300 ms.
TEST_P (SessionStart, GreetsWithHelloThenTheTransportAtOnce)
{
    const auto start = Clock::now();
    WsTestClient client (port);
    ASSERT_TRUE (client.upgrade (GetParam()));

    const auto hello = client.readFrame (10000);
    ASSERT_TRUE (hello.has_value());
    EXPECT_EQ (hello->opcode, textFrame);
    EXPECT_TRUE (hello->fin);
    EXPECT_EQ (hello->payload, expectedHello (bridge(), false));

    const auto transport = client.readFrame (10000);
    ASSERT_TRUE (transport.has_value());
    EXPECT_EQ (transport->opcode, textFrame);
    EXPECT_EQ (transport->payload, stoppedTransport);
    EXPECT_LT (msSince (start), 500.0) << "the forced transport must not wait for the cadence";

    EXPECT_EQ (bridge().state.load(), connected);
    EXPECT_TRUE (bridge().clientConnected.load());

    // Nothing was played, so nothing else is due for a while.
    EXPECT_FALSE (client.readFrame (300).has_value());
}

// A takeover asked for while nobody is in session is an ordinary session.
INSTANTIATE_TEST_SUITE_P (RequestTargets, SessionStart, ::testing::Values ("/", "/?takeover=1"));

//==============================================================================
// Arrival times of the next transport messages, skipping everything else.
std::vector<double> transportTimes (WsTestClient& client, int count, int timeoutMs, Clock::time_point origin)
{
    // Times are in milliseconds since origin, taken when each read returns. Reads poll in 20 ms
    // slices, so fewer than count are returned when the deadline passes first.
    std::vector<double> times;
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    // The search string has a blank after the colon, so only transport messages written in that
    // spaced form are counted.
    while ((int) times.size() < count && Clock::now() < deadline)
        if (auto frame = client.readFrame (20); frame && frame->opcode == textFrame)
            if (frame->payload.find (R"("type": "transport")") != std::string::npos)
                times.push_back (std::chrono::duration<double, std::milli> (Clock::now() - origin).count());

    return times;
}

// The client's read times stand in for the bridge's send times, and on a loaded
// machine a read can come tens of milliseconds late. So the cadence is judged by how
// many messages arrive in a window and by reads never coming before their send, not
// by single gaps.
TEST_F (BridgeSessionTest, TransportEverySecondWhileStopped)
{
    const auto sessionStart = Clock::now();
    auto client = startSession();

    // 2500 ms leaves room for messages near 1000 and 2000 ms. The lower bounds of 990 and 1990 ms
    // hold because a read can come late but never before its send.
    const auto times = transportTimes (*client, 100, 2500, sessionStart);
    ASSERT_EQ (times.size(), 2u) << "one message a second after the forced one";
    std::cout << "[ cadence  ] stopped: " << times[0] << " ms, " << times[1] << " ms after the forced one\n";
    EXPECT_GE (times[0], 990.0);
    EXPECT_GE (times[1], 1990.0);
}

TEST_F (BridgeSessionTest, TransportOnEveryPlayChangeAndEveryTenthOfASecondWhilePlaying)
{
    auto client = startSession();

    // Stopped, the next message would be due a second after the forced one.
    auto changed = Clock::now();
    // Starting play at ppq 17.5 takes effect on an audio call, hence the block fed after it.
    host->setTransport (true, 120.0, 17.5, 16.0, 4, 4);
    host->feedConstant (480, 0.0f);

    // value_or turns a missing message into a readable mismatch instead of an empty optional.
    ASSERT_EQ (client->readTextContaining ("transport", 10000).value_or ("<none>"), playingTransport);
    EXPECT_LT (msSince (changed), 500.0) << "starting to play must not wait for the stopped cadence";

    // About 20 in two seconds; a read that comes late may bring one more in.
    auto calling = std::make_unique<HostKeepsCalling> (*host);
    const auto times = transportTimes (*client, 100, 2000, Clock::now());
    // The caller is joined before the test thread feeds the host itself again.
    calling.reset();
    EXPECT_GE (times.size(), 8u) << "at least one message every 250 ms";
    EXPECT_LE (times.size(), 22u) << "at most one message every 100 ms";

    changed = Clock::now();
    host->setTransport (false, 120.0, 17.5, 16.0, 4, 4);
    host->feedConstant (480, 0.0f);

    const auto stopped = client->readTextContaining (R"("playing": false)", 10000);
    ASSERT_TRUE (stopped.has_value());
    EXPECT_LT (msSince (changed), 250.0) << "stopping must not wait for the stopped cadence";
}

//==============================================================================
struct FrameSplit
{
    // framesPushed counts stereo frames, so the expected sizes are in samples, twice as many.
    int framesPushed;
    std::vector<size_t> samplesPerMessage;
};

void PrintTo (const FrameSplit& split, std::ostream* os) { *os << split.framesPushed << " frames"; }

class AudioFrames : public BridgeSessionTest, public ::testing::WithParamInterface<FrameSplit>
{
};

// Everything queued must leave in one pass as consecutive binary frames of at most 2048 floats.
// For example 2500 frames make 5000 samples, sent as 2048 + 2048 + 904.
TEST_P (AudioFrames, EverythingReadyLeavesInOnePassInFramesOfAtMost2048Samples)
{
    auto client = startSession();
    host->feedReference (GetParam().framesPushed);

    std::vector<size_t> sizes;
    std::vector<float> samples;
    // Two interleaved channels per frame.
    const auto wanted = 2 * (size_t) GetParam().framesPushed;
    const auto deadline = Clock::now() + std::chrono::seconds (10);

    while (samples.size() < wanted && Clock::now() < deadline)
    {
        auto frame = client->readFrame (50);

        if (!frame)
            continue;

        // Once audio has begun, the rest of the pass is audio too.
        if (frame->opcode == textFrame && sizes.empty())
            continue;

        // Opcode 2 is a binary frame; a text frame once audio has started fails here.
        ASSERT_EQ (frame->opcode, 2) << "after " << samples.size() << " samples";
        ASSERT_EQ (frame->payload.size() % sizeof (float), 0u);
        sizes.push_back (frame->payload.size() / sizeof (float));

        for (auto s : samplesOf (frame->payload))
            samples.push_back (s);
    }

    EXPECT_EQ (sizes, GetParam().samplesPerMessage);
    ASSERT_EQ (samples.size(), wanted);

    // Samples interleave the channels, so sample i is frame i / 2 of channel i % 2; i = 5 is frame
    // 2, channel 1.
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ (samples[i], FakeHost::referenceSample ((std::int64_t) i / 2, (int) (i % 2))) << "sample " << i;
}

// 4096 frames fill exactly four full messages; 1024 frames give one message of 2048; a single
// frame gives one message of 2 samples.
INSTANTIATE_TEST_SUITE_P (ReadyCounts,
                          AudioFrames,
                          ::testing::Values (FrameSplit{ 2500, { 2048, 2048, 904 } },
                                             FrameSplit{ 4096, { 2048, 2048, 2048, 2048 } },
                                             FrameSplit{ 1024, { 2048 } },
                                             FrameSplit{ 1, { 2 } }));

//==============================================================================
TEST_F (BridgeSessionTest, RateChangeDropsQueuedAudioAndAnnouncesTheNewRate)
{
    auto client = startSession();

    // A silent newcomer holds the session in its handshake, so audio stays queued.
    WsTestClient silent (port);
    // Gives the bridge time to take the newcomer into its handshake before audio is queued.
    pauseMs (100);
    host->feedConstant (480, 0.25f);
    pauseMs (30);
    // One block of 480 stereo frames is 960 samples waiting for the stalled session.
    ASSERT_EQ (bridge().getReadySamples(), 960) << "the session should be held up by the newcomer";

    // The rate changes while 0.25 samples are queued; the silent newcomer is later refused when
    // its handshake gives up.
    host->prepare (44100.0, 480);
    EXPECT_EQ (silent.readHttpHead (10000), refusal);

    std::vector<std::string> texts;
    std::vector<float> audio;
    const auto deadline = Clock::now() + std::chrono::seconds (10);

    // Blocks of 0.5 are fed until 960 samples arrive; transport texts are skipped so the format
    // message can be compared alone.
    for (int block = 0; block < 200 && audio.size() < 960 && Clock::now() < deadline; ++block)
    {
        host->feedConstant (480, 0.5f);

        while (auto frame = client->readFrame (10))
        {
            if (frame->opcode == textFrame && frame->payload.find ("transport") == std::string::npos)
                texts.push_back (frame->payload);

            if (frame->opcode == binaryFrame)
            {
                // The format message must come before any audio at the new rate.
                EXPECT_FALSE (texts.empty()) << "audio arrived before the format message";

                for (auto s : samplesOf (frame->payload))
                    audio.push_back (s);
            }
        }
    }

    // Exactly one format announcement, and none of the 0.25 samples queued at the old rate.
    ASSERT_EQ (texts, std::vector<std::string>{ R"({"type":"format","sampleRate":44100})" });
    ASSERT_GE (audio.size(), 960u);

    for (auto s : audio)
        ASSERT_EQ (s, 0.5f) << "audio queued before the rate change reached the client";
}

// Non-finite, zero and negative rates are stored directly into the bridge. None may be announced
// or drop queued audio, and the rate last sent must stay at 48000.
TEST_F (BridgeSessionTest, RateThatIsNoFinitePositiveNumberIsNeverAnnounced)
{
    auto client = startSession();

    // Texts other than transport, and the samples, that arrive for one block fed.
    const auto feedAndRead = [&] (float value)
    {
        std::vector<std::string> texts;
        std::vector<float> audio;
        host->feedConstant (480, value);
        const auto deadline = Clock::now() + std::chrono::milliseconds (10000);

        while (audio.size() < 960 && Clock::now() < deadline)
            if (auto frame = client->readFrame (10))
            {
                if (frame->opcode == textFrame && frame->payload.find ("transport") == std::string::npos)
                    texts.push_back (frame->payload);

                if (frame->opcode == binaryFrame)
                    for (auto s : samplesOf (frame->payload))
                        audio.push_back (s);
            }

        return std::make_pair (texts, audio.size());
    };

    for (const auto rate :
         { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 0.0, -44100.0 })
    {
        SCOPED_TRACE (rate);
        bridge().sampleRate.store (rate);
        // Leaves the bridge time to see the stored rate before the next block is fed.
        pauseMs (20);

        const auto [texts, samples] = feedAndRead (0.25f);
        // The message is built only when the expectation fails, so texts.front() is read only when
        // texts is not empty.
        EXPECT_TRUE (texts.empty()) << texts.front();
        EXPECT_EQ (samples, 960u) << "the audio was dropped as if the rate had changed";
        EXPECT_EQ (BridgeServerProbe::sentSampleRate (bridge()), 48000.0);
    }

    // A valid rate afterwards is announced once, and its block still arrives whole.
    bridge().sampleRate.store (44100.0);
    pauseMs (20);
    const auto [texts, samples] = feedAndRead (0.5f);
    EXPECT_EQ (texts, std::vector<std::string>{ R"({"type":"format","sampleRate":44100})" });
    EXPECT_EQ (samples, 960u);
}

//==============================================================================
struct NewcomerCase
{
    const char* name;
    // The raw bytes the newcomer sends, written as they are.
    std::string request;
    // The newcomer closes right after sending instead of reading an answer.
    bool closesBeforeAnswer;
    std::string expectedHead; // empty: only the prefix check applies
    const char* expectedPrefix;
    // A 101 answer must be followed by the hello built with the busy flag before the bridge closes
    // the newcomer.
    bool expectsBusyHello;
};

void PrintTo (const NewcomerCase& c, std::ostream* os) { *os << c.name; }

class NewcomerDuringSession : public BridgeSessionTest, public ::testing::WithParamInterface<NewcomerCase>
{
};

// A playing session runs while each kind of newcomer is answered or dropped. StateWatch samples
// the bridge throughout, and the session must never leave connected and must keep sending
// transport messages afterwards.
TEST_P (NewcomerDuringSession, CostsOnlyTheNewcomerItsConnection)
{
    const auto& c = GetParam();
    auto client = startSession();
    host->setTransport (true, 120.0, 17.5, 16.0, 4, 4);
    host->feedConstant (480, 0.0f);
    ASSERT_TRUE (client->readTextContaining ("transport", 10000).has_value());

    StateWatch watch (bridge(), connected, true);
    {
        WsTestClient newcomer (port);
        ASSERT_TRUE (newcomer.sendBytes (c.request));

        if (c.closesBeforeAnswer)
        {
            newcomer.close();
        }
        else
        {
            const auto head = newcomer.readHttpHead (10000);
            // rfind with position 0 returns 0 only when the head starts with the prefix.
            EXPECT_EQ (head.rfind (c.expectedPrefix, 0), 0u) << head;

            if (!c.expectedHead.empty())
                EXPECT_EQ (head, c.expectedHead);

            if (c.expectsBusyHello)
                EXPECT_EQ (newcomer.readText (10000).value_or ("<none>"), expectedHello (bridge(), true));

            EXPECT_TRUE (newcomer.waitForEof (10000)) << "the newcomer's connection must be closed";
        }
    }

    // The session carries on: its transport keeps coming.
    EXPECT_TRUE (client->readTextContaining ("transport", 10000).has_value());
    EXPECT_TRUE (client->readTextContaining ("transport", 10000).has_value());
    watch.stop();
    EXPECT_GT (watch.samples(), 0);
    EXPECT_EQ (watch.deviations(), 0) << "the session left connected while a newcomer was answered";
}

// A second plain upgrade is taken but told it is busy. A bad origin and a missing key get exactly
// the refusal. A preflight gets 204. "closesHalfway" sends part of a takeover request and leaves.
INSTANTIATE_TEST_SUITE_P (
    Newcomers,
    NewcomerDuringSession,
    ::testing::Values (
        NewcomerCase{ "busy", WsTestClient::upgradeRequest ("/"), false, {}, "HTTP/1.1 101 Switching Protocols", true },
        NewcomerCase{ "refusedOrigin",
                      WsTestClient::upgradeRequest ("/", "https://evil.example"),
                      false,
                      refusal,
                      "HTTP/1.1 403",
                      false },
        NewcomerCase{ "noKey",
                      WsTestClient::upgradeRequest ("/", WsTestClient::defaultOrigin, ""),
                      false,
                      refusal,
                      "HTTP/1.1 403",
                      false },
        NewcomerCase{ "preflight",
                      "OPTIONS / HTTP/1.1\r\nOrigin: http://localhost:5173\r\n\r\n",
                      false,
                      {},
                      "HTTP/1.1 204 No Content",
                      false },
        NewcomerCase{ "closesHalfway", "GET /?takeover=1 HTTP/1.1\r\nOrig", true, {}, "", false }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST_F (BridgeSessionTest, TakeoverMovesTheSessionToTheNewcomerWithAnEmptyQueue)
{
    auto old = startSession();

    // The request arrives in two parts; in between, audio queues for the old session.
    WsTestClient newcomer (port);
    // Cutting before "Origin:" leaves the handshake incomplete while audio queues for the old
    // session.
    const auto request = WsTestClient::upgradeRequest ("/?takeover=1");
    const auto split = request.find ("Origin:");
    ASSERT_TRUE (newcomer.sendBytes (request.substr (0, split)));
    pauseMs (100);
    host->feedConstant (480, 0.125f);
    pauseMs (30);
    // 960 samples of 0.125 are waiting for the old session when the takeover completes.
    ASSERT_EQ (bridge().getReadySamples(), 960);
    ASSERT_TRUE (newcomer.sendBytes (request.substr (split)));

    // The newcomer gets an ordinary, not busy, hello and the forced stopped transport, and the
    // session stays connected across the handover.
    EXPECT_EQ (newcomer.readHttpHead (10000).rfind ("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u);
    EXPECT_EQ (newcomer.readText (10000).value_or ("<none>"), expectedHello (bridge(), false));
    EXPECT_EQ (newcomer.readText (10000).value_or ("<none>"), stoppedTransport);
    EXPECT_EQ (bridge().state.load(), connected);

    // The old client hears "taken" last, then its connection closes.
    std::vector<std::string> oldTexts;

    // Drains the old client until a read times out. Its last text must be the "taken" message,
    // then a close with code 1000, and it must never have received audio.
    while (auto frame = old->readFrame (10000))
        if (frame->opcode == textFrame)
            oldTexts.push_back (frame->payload);

    ASSERT_FALSE (oldTexts.empty());
    EXPECT_EQ (oldTexts.back(), takenMessage);
    EXPECT_TRUE (old->waitForEof (10000));
    EXPECT_EQ (old->framesSeen (closeFrame), 1);
    EXPECT_EQ (old->lastClosePayload(), WsTestClient::closePayloadFor (1000)) << "a normal close after \"taken\"";
    EXPECT_EQ (old->framesSeen (binaryFrame), 0) << "the old client was sent audio";

    // Only audio fed after the takeover may reach the newcomer, so every sample must be 0.75.
    host->feedConstant (480, 0.75f);
    const auto audio = receiveSamples (newcomer, 960, 10000);
    ASSERT_EQ (audio.size(), 960u);

    for (auto s : audio)
        ASSERT_EQ (s, 0.75f) << "audio queued for the old session reached the newcomer";
}

TEST_F (BridgeSessionTest, SilentNewcomerHoldsTheSessionOnlyForItsShortTimeLimit)
{
    auto client = startSession();
    host->setTransport (true, 120.0, 17.5, 16.0, 4, 4);
    host->feedConstant (480, 0.0f);
    ASSERT_TRUE (client->readTextContaining ("transport", 10000).has_value());
    // Keeps the host playing for the rest of the test, so transports keep coming every 100 ms.
    const HostKeepsCalling calling (*host);

    // Playing, so the session sends a transport every 100 ms: the last one before
    // the newcomer opens the list of arrival times.
    const auto origin = Clock::now();
    ASSERT_TRUE (client->readTextContaining ("transport", 10000).has_value());
    std::vector<double> times{ msSince (origin) };

    StateWatch watch (bridge(), connected, true);
    const auto connectedAt = msSince (origin);
    WsTestClient silent (port);
    const auto deadline = Clock::now() + std::chrono::milliseconds (10000);

    // While the newcomer waits, every text frame the session delivers is timed. hasIncoming (0)
    // polls without blocking, so the loop ends as soon as the answer arrives.
    while (!silent.hasIncoming (0) && Clock::now() < deadline)
        if (auto frame = client->readFrame (10); frame && frame->opcode == textFrame)
            times.push_back (msSince (origin));

    // From the newcomer's connection to its answer being first seen.
    const auto answeredAfter = msSince (origin) - connectedAt;
    EXPECT_EQ (silent.readHttpHead (10000), refusal);
    EXPECT_TRUE (silent.waitForEof (10000));

    const auto more = transportTimes (*client, 3, 10000, origin);
    ASSERT_EQ (more.size(), 3u) << "the session did not carry on after the handshake gave up";
    // The third transport after the answer must follow it within 500 ms, so the session resumes
    // promptly.
    EXPECT_LT (more.back() - connectedAt - answeredAfter, 500.0);

    times.insert (times.end(), more.begin(), more.end());
    double longestGap = 0.0;

    for (size_t i = 1; i < times.size(); ++i)
        longestGap = std::max (longestGap, times[i] - times[i - 1]);

    std::cout << "[ stall    ] refusal after " << answeredAfter << " ms, longest transport gap " << longestGap
              << " ms\n";
    // A newcomer has 200 ms during a session; transports come every 100 ms.
    EXPECT_GE (answeredAfter, 190.0);
    // The upper bound leaves room for late reads on a loaded machine; the 450 ms gap limit shows
    // the stall was short.
    EXPECT_LE (answeredAfter, 600.0);
    EXPECT_LE (longestGap, 450.0);

    watch.stop();
    EXPECT_EQ (watch.deviations(), 0);
}

//==============================================================================
TEST_F (BridgeSessionTest, ChildProcessKeepsNeitherThePortNorTheSession)
{
    // A host that starts a helper process while a page is in session.
    auto client = startSession();
    // A child spawned while a session runs inherits every descriptor not marked close-on-exec. The
    // test passes only if neither the session's socket nor the listening socket is among them.
    const char* const argv[] = { "sleep", "30", nullptr };
    pid_t child = 0;
    ASSERT_EQ (posix_spawn (&child, "/bin/sleep", nullptr, nullptr, const_cast<char* const*> (argv), environ), 0);

    host->destroyProcessor();
    host.reset();

    // Both results are taken before the child is killed, since its death would release anything it
    // held.
    const auto sessionEnded = client->waitForEof (10000);
    const auto portFree = canListenOn (port);
    kill (child, SIGKILL);
    waitpid (child, nullptr, 0);

    EXPECT_TRUE (sessionEnded) << "the helper process kept the session's connection open";
    EXPECT_TRUE (portFree) << "the helper process kept the port bound";
}

//==============================================================================
TEST_F (BridgeSessionTest, ClientThatStopsReadingIsDropped)
{
    // Blocks are fed until the bridge gives up on the client or 1000 blocks have passed.
    auto client = startSession (4096);

    // About 33 ms of stereo audio per block, far more than the buffers hold.
    for (int block = 0; block < 1000 && bridge().state.load() == connected; ++block)
    {
        host->feedReference (1600);
        pauseMs (1);
    }

    // The bridge must drop the silent reader, clear its flags, close its connection and then
    // accept a new session.
    ASSERT_TRUE (host->waitForState (listening, 10000)) << "a client that reads nothing kept its session";
    EXPECT_FALSE (bridge().clientConnected.load());
    EXPECT_FALSE (bridge().sharing.load());
    EXPECT_TRUE (client->waitForEof (10000)) << "the dropped client's connection stayed open";

    // The bridge accepts again.
    client.reset();
    startSession();
}

//==============================================================================
struct EndCase
{
    const char* name;
    std::function<void (WsTestClient&)> act;
    std::optional<std::string> closeAnswer; // the close frame's payload, or none at all
};

void PrintTo (const EndCase& c, std::ostream* os) { *os << c.name; }

class SessionEnd : public BridgeSessionTest, public ::testing::WithParamInterface<EndCase>
{
};

// Each cause must return the bridge to listening with the client and sharing flags cleared. The
// song name set through the status message is kept.
TEST_P (SessionEnd, CleansUpAndListensAgain)
{
    auto client = startSession (8192);
    shareThroughStatus (*client, "Demo");

    GetParam().act (*client);

    ASSERT_TRUE (host->waitForState (listening, 15000));
    EXPECT_FALSE (bridge().clientConnected.load());
    EXPECT_FALSE (bridge().sharing.load());
    EXPECT_EQ (bridge().getSessionName(), "Demo") << "the song name outlives its session";

    // Close checks apply only while this side's socket is still open; a cause that already dropped
    // the connection leaves nothing to read.
    if (client->isConnected())
    {
        EXPECT_TRUE (client->waitForEof (10000));
        EXPECT_EQ (client->framesSeen (closeFrame), GetParam().closeAnswer ? 1 : 0);
        EXPECT_EQ (client->lastClosePayload(), GetParam().closeAnswer);
    }

    client.reset();
    startSession();
}

// Builds the header of a masked binary frame with a 64-bit length and no payload: 0x82 is FIN with
// the binary opcode, and 0xFF is the mask bit with length marker 127. Then come the length
// big-endian and a four-byte mask. For 65537 the length bytes are 00 00 00 00 00 01 00 01.
std::string header64 (std::uint64_t length)
{
    std::string frame{ '\x82', '\xff' };

    for (int shift = 56; shift >= 0; shift -= 8)
        frame += (char) ((length >> shift) & 0xff);

    return frame + "\x01\x02\x03\x04";
}

// The two-byte close payloads carry the codes their expected answers name. An empty close is
// answered with an empty close, and a text after it is ignored. Both oversized lengths, including
// one whose top byte is set, are answered with 1009. A peer that never reads lets pongs fill the
// buffers until a send fails.
INSTANTIATE_TEST_SUITE_P (
    Causes,
    SessionEnd,
    ::testing::Values (EndCase{ "peerCloses", [] (WsTestClient& c) { c.shutdownWrite(); }, std::nullopt },
                       EndCase{ "peerResets", [] (WsTestClient& c) { c.reset(); }, std::nullopt },
                       // A close is answered with its own status code, and its reason left out.
                       EndCase{ "closeFrame",
                                [] (WsTestClient& c) { c.sendFrame (closeFrame, std::string ("\x03\xe8", 2)); },
                                WsTestClient::closePayloadFor (1000) },
                       EndCase{ "closeFrameWithReason",
                                [] (WsTestClient& c)
                                { c.sendFrame (closeFrame, std::string ("\x0f\xa1page hidden", 13)); },
                                WsTestClient::closePayloadFor (4001) },
                       EndCase{ "closeFrameBeforeText",
                                [] (WsTestClient& c)
                                {
                                    c.sendBytes (WsTestClient::encodeFrame (closeFrame, {}) +
                                                 WsTestClient::encodeFrame (textFrame, statusMessage (true, "Ghost")));
                                },
                                std::string() },
                       EndCase{ "payloadOver65536",
                                [] (WsTestClient& c) { c.sendBytes (header64 (65537)); },
                                WsTestClient::closePayloadFor (1009) },
                       EndCase{ "lengthWithTopByteSet",
                                [] (WsTestClient& c) { c.sendBytes (header64 (0x0100000000000005ull)); },
                                WsTestClient::closePayloadFor (1009) },
                       EndCase{ "pongCannotBeSent",
                                [] (WsTestClient& c)
                                {
                                    // The client never reads, so the big pongs fill every buffer.
                                    const auto ping = WsTestClient::encodeFrame (pingFrame, std::string (65536, 'p'));

                                    // Stops as soon as a send cannot complete within 200, so the
                                    // client never blocks forever on its own full buffer.
                                    for (int i = 0; i < 200 && c.sendBytes (ping, 200); ++i)
                                    {
                                    }
                                },
                                std::nullopt }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// A client's Close comes back with its own code only when an endpoint may send that
// code; a code no endpoint may send, or one byte that is no code, is a protocol error.
TEST_F (BridgeSessionTest, CloseIsEchoedOnlyWithACodeAnEndpointMaySend)
{
    const auto code = [] (int c) { return WsTestClient::closePayloadFor (c); };
    const auto protocolError = code (1002);

    struct Case
    {
        std::string name;
        std::string payload;
        std::string answer;
    };

    // An empty payload is echoed empty; one byte cannot hold a code; a reason is dropped from the
    // echo, and a reserved code keeps its refusal even with one.
    std::vector<Case> cases{
        { "empty", "", "" },
        { "one byte", std::string (1, '\x03'), protocolError },
        { "1000 with a reason", code (1000) + "bye", code (1000) },
        { "1005 with a reason", code (1005) + "bye", protocolError },
    };

    // Codes the tests treat as sendable: 1000 to 1003, 1007 to 1014, and the ranges starting at
    // 3000 up to 4999.
    for (const auto echoed :
         { 1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 3000, 4001, 4999 })
        cases.push_back ({ std::to_string (echoed), code (echoed), code (echoed) });

    // Below 1000, 1004 to 1006, 1015 and above up to 2999, and 5000 and above are answered with
    // 1002.
    for (const auto refused : { 0, 999, 1004, 1005, 1006, 1015, 1016, 2000, 2999, 5000, 65535 })
        cases.push_back ({ std::to_string (refused), code (refused), protocolError });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // Each case has a fresh session, and the bridge must be listening again before the next
        // one starts.
        auto client = startSession();
        ASSERT_TRUE (client->sendFrame (closeFrame, c.payload));
        EXPECT_TRUE (client->waitForEof (10000));
        EXPECT_EQ (client->framesSeen (closeFrame), 1);
        EXPECT_EQ (client->lastClosePayload(), c.answer);

        client.reset();
        ASSERT_TRUE (host->waitForState (listening, 10000));
    }
}

//==============================================================================
// A host that stopped calling the plug-in before the client came has stopped: the
// session's very first transport says so, not only the ones half a second later.
TEST_F (BridgeSessionTest, FirstTransportKnowsTheHostStoppedCallingBeforeTheSession)
{
    // The host plays for 1200 ms and then stops calling for 1500 ms before any client arrives. The
    // first transport must already say stopped while keeping the last position, 17.5.
    host->setTransport (true, 120.0, 17.5, 16.0, 4, 4);

    {
        const HostKeepsCalling calling (*host);
        pauseMs (1200);
    }

    pauseMs (1500);

    WsTestClient client (port);
    ASSERT_TRUE (client.upgrade ("/", 10000));
    EXPECT_EQ (client.readText (10000).value_or ("<none>"), expectedHello (bridge(), false));
    const auto first = client.readTextContaining ("transport", 10000);
    ASSERT_TRUE (first.has_value());
    EXPECT_NE (first->find (R"("playing": false)"), std::string::npos) << *first;
    EXPECT_NE (first->find (R"("ppq": 17.5)"), std::string::npos) << "the last position is kept: " << *first;
}

//==============================================================================
TEST_F (BridgeSessionTest, PingIsAnsweredWithItsPayloadUpToTheLargestAccepted)
{
    auto client = startSession();

    // Sizes straddle each length form: 125 is the largest 7-bit length and 126 needs 16 bits;
    // 65535 is the largest 16-bit length and 65536 needs the 64-bit form.
    for (const auto size : { 0, 3, 125, 126, 65535, 65536 })
    {
        const std::string payload ((size_t) size, 'q');
        ASSERT_TRUE (client->sendFrame (pingFrame, payload));

        std::optional<WsTestClient::Frame> pong;

        // Skips transport and other frames until the pong arrives or a read times out.
        while ((pong = client->readFrame (10000)) && pong->opcode != pongFrame)
        {
        }

        ASSERT_TRUE (pong.has_value()) << "no pong for " << size << " bytes";
        EXPECT_EQ (pong->payload, payload);
    }

    EXPECT_EQ (bridge().state.load(), connected);
}

//==============================================================================
// The bridge's side of a client's connection is shut for sending from outside,
// so that exactly the next send of the session fails.
class SessionSendFailure : public BridgeSessionTest
{
protected:
    // The bridge runs in this process, so its accepted descriptor can be shut for writing from
    // here. Its next send fails, while the client can still read what was already sent.
    void shutBridgeSide (WsTestClient& client)
    {
        const auto fd = findAcceptedSocket (port, client.localPort());
        ASSERT_GE (fd, 0);
        ASSERT_EQ (::shutdown (fd, SHUT_WR), 0);
    }
};

// The newcomer stalls the session while the side is shut and a new rate is prepared. After the
// stall the format send fails, and the session must end before any transport is made or any new
// text reaches the client.
TEST_F (SessionSendFailure, FailedFormatEndsTheSessionBeforeTheTransport)
{
    auto client = startSession();
    const auto textsBefore = client->framesSeen (textFrame);

    WsTestClient silent (port);
    pauseMs (100);
    shutBridgeSide (*client);
    host->prepare (96000.0, 480);
    const auto beforeStallEnds = juce::Time::getMillisecondCounter();
    EXPECT_EQ (silent.readHttpHead (10000), refusal);

    ASSERT_TRUE (host->waitForState (listening, 10000));
    // The attempted rate is recorded even though the send failed.
    EXPECT_EQ (BridgeServerProbe::sentSampleRate (bridge()), 96000.0);
    // The millisecond counter is unsigned and wraps, so the difference is read as signed: zero or
    // below means the last transport was made no later than the stall's end.
    EXPECT_LE ((std::int32_t) (BridgeServerProbe::lastTransportMs (bridge()) - beforeStallEnds), 0)
        << "a transport message was made after the format send failed";
    EXPECT_TRUE (client->waitForEof (10000));
    EXPECT_EQ (client->framesSeen (textFrame), textsBefore);
}

// Play starts during the stall, so a transport is due first on the next pass. Its failure must end
// the session with the 960 queued samples unread.
TEST_F (SessionSendFailure, FailedTransportEndsTheSessionBeforeTheAudio)
{
    auto client = startSession();

    // While a silent newcomer holds the session up, play starts, so that a
    // transport message is due on the pass after the stall, before its audio.
    WsTestClient silent (port);
    pauseMs (50);
    shutBridgeSide (*client);
    host->setTransport (true, 120.0, 0.0, 0.0, 4, 4);
    host->feedConstant (480, 0.5f);
    const auto beforeStallEnds = juce::Time::getMillisecondCounter();
    EXPECT_EQ (silent.readHttpHead (10000), refusal);

    ASSERT_TRUE (host->waitForState (listening, 10000));
    EXPECT_GT ((std::int32_t) (BridgeServerProbe::lastTransportMs (bridge()) - beforeStallEnds), 0)
        << "no transport message was due after the stall";
    EXPECT_EQ (bridge().getReadySamples(), 960) << "audio was read after the transport send failed";
}

TEST_F (SessionSendFailure, FailedAudioFrameEndsTheSession)
{
    const auto sessionStart = juce::Time::getMillisecondCounter();
    auto client = startSession();
    // With the side shut right away, only an attempted audio send can reveal it.
    shutBridgeSide (*client);

    // With nothing to send the session does not notice.
    pauseMs (200);
    ASSERT_EQ (bridge().state.load(), connected);

    host->feedConstant (480, 0.5f);
    ASSERT_TRUE (host->waitForState (listening, 300)) << "the failed audio send did not end the session";
    EXPECT_EQ (bridge().getReadySamples(), 0);
    // An unsigned difference under 200 ms means the last transport was the forced one at session
    // start.
    EXPECT_LT (BridgeServerProbe::lastTransportMs (bridge()) - sessionStart, 200u)
        << "only the forced transport should have been made";
}

TEST (SessionHelloFailure, NoTransportFollowsAHelloThatCannotBeSent)
{
    // Counted first, so the test can prove that no socket outlives the server.
    const auto socketsBefore = countOpenSockets();
    BridgeServer server;
    // A host description far larger than the connection's buffers, which Linux
    // sizes at several megabytes for a loopback connection.
    constexpr int hostNameLength = 1 << 24;
    // 2^24 characters make a hello far larger than the loopback buffers, so its send cannot
    // complete.
    server.hostName = juce::String::repeatedString ("x", hostNameLength);
    server.start();
    ASSERT_TRUE (BridgeServerProbe::waitForState (server, listening, 10000));

    const auto port = BridgeServerProbe::port (server);
    WsTestClient client (port, 4096);

    // The request goes out once the bridge holds the connection, and nothing is
    // read until the bridge has let go of it, so the buffers stay full.
    ASSERT_TRUE (waitUntil ([&] { return findAcceptedSocket (port, client.localPort()) >= 0; }, 10000));
    ASSERT_TRUE (client.sendBytes (WsTestClient::upgradeRequest()));
    // Making a 16 MB hello takes JUCE's JSON writer a string per character: seconds
    // under AddressSanitizer, so the wait is generous.
    ASSERT_TRUE (waitUntil ([&] { return findAcceptedSocket (port, client.localPort()) < 0; }, 30000))
        << "the session did not end on the failed hello";
    ASSERT_TRUE (BridgeServerProbe::waitForState (server, listening, 10000));
    EXPECT_FALSE (server.clientConnected.load());
    EXPECT_EQ (BridgeServerProbe::lastTransportMs (server), 0u) << "a transport message was made";

    // The client then finds the 101 head, the end of the stream and no complete text frame. Only
    // part of the hello is pending: more than 10 bytes, fewer than the name's length.
    EXPECT_EQ (client.readHttpHead (10000).rfind ("HTTP/1.1 101", 0), 0u);
    EXPECT_TRUE (client.waitForEof (10000));
    // Only part of the hello ever arrived, and nothing after it.
    EXPECT_EQ (client.framesSeen (textFrame), 0);
    EXPECT_GT (client.pendingBytes().size(), 10u);
    EXPECT_LT (client.pendingBytes().size(), (size_t) hostNameLength);

    client.close();
    server.stop();
    EXPECT_EQ (countOpenSockets(), socketsBefore) << "a socket outlived the bridge";
}

//==============================================================================
struct FailedHandshakeCase
{
    const char* name;
    std::string request; // empty: the peer stays silent
    bool closesEarly;
    const char* expectedPrefix;
};

void PrintTo (const FailedHandshakeCase& c, std::ostream* os) { *os << c.name; }

class FailedHandshake : public BridgeSessionTest, public ::testing::WithParamInterface<FailedHandshakeCase>
{
};

// A StateWatch expecting listening with no client samples the bridge throughout. Each bad request
// must close its connection without the bridge ever leaving listening, and a real session must
// start afterwards.
TEST_P (FailedHandshake, ClosesTheConnectionAndKeepsListening)
{
    const auto& c = GetParam();
    StateWatch watch (bridge(), listening, false);
    {
        WsTestClient peer (port);

        if (!c.request.empty())
            ASSERT_TRUE (peer.sendBytes (c.request));

        if (c.closesEarly)
        {
            peer.close();
            // Leaves the bridge time to notice the early close before the watch stops.
            pauseMs (200);
        }
        else
        {
            const auto head = peer.readHttpHead (10000);
            EXPECT_EQ (head.rfind (c.expectedPrefix, 0), 0u) << head;
            EXPECT_TRUE (peer.waitForEof (10000));
        }
    }
    watch.stop();
    EXPECT_EQ (watch.deviations(), 0);

    startSession();
}

// A preflight from an allowed origin echoes that origin in its allow header; one from a refused
// origin gets 204 without it. A silent peer is refused once its handshake gives up.
INSTANTIATE_TEST_SUITE_P (
    Requests,
    FailedHandshake,
    ::testing::Values (
        FailedHandshakeCase{ "preflight",
                             "OPTIONS / HTTP/1.1\r\nOrigin: http://localhost:5173\r\n\r\n",
                             false,
                             "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: http://localhost:5173\r\n" },
        FailedHandshakeCase{ "preflightRefusedOrigin",
                             "OPTIONS / HTTP/1.1\r\nOrigin: https://evil.example\r\n\r\n",
                             false,
                             "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n" },
        FailedHandshakeCase{ "refusedOrigin",
                             WsTestClient::upgradeRequest ("/", "http://localhost.evil"),
                             false,
                             "HTTP/1.1 403 Forbidden\r\n" },
        FailedHandshakeCase{ "noKey",
                             WsTestClient::upgradeRequest ("/", WsTestClient::defaultOrigin, ""),
                             false,
                             "HTTP/1.1 403 Forbidden\r\n" },
        FailedHandshakeCase{ "closesHalfway", "GET / HTTP/1.1\r\nOrigin: http://local", true, "" },
        FailedHandshakeCase{ "silent", "", false, "HTTP/1.1 403 Forbidden\r\n" }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
std::string readFileLine (const std::string& path)
{
    // Reads at most 511 bytes and returns an empty string when the file cannot be opened or read.
    char text[512] = {};
    const auto fd = ::open (path.c_str(), O_RDONLY);

    if (fd < 0)
        return {};

    const auto n = ::read (fd, text, sizeof (text) - 1);
    ::close (fd);
    return n > 0 ? std::string (text, (size_t) n) : std::string();
}

// The id of the thread with the given name in this process, or -1.
int findThread (const std::string& name)
{
    // Thread names in comm end with a newline, hence the comparison with name + "\n". If several
    // threads share the name, the last one listed wins.
    int found = -1;

    if (auto* dir = ::opendir ("/proc/self/task"))
    {
        while (auto* entry = ::readdir (dir))
            if (entry->d_name[0] != '.' &&
                readFileLine ("/proc/self/task/" + std::string (entry->d_name) + "/comm") == name + "\n")
                found = std::atoi (entry->d_name);

        ::closedir (dir);
    }

    return found;
}

// CPU time of a thread in clock ticks, read through an already open stat file.
long threadTicks (int statFd)
{
    // pread at offset 0 lets the same open descriptor be read again, so no new descriptor is
    // needed while the limit is lowered.
    char text[1024] = {};
    const auto n = ::pread (statFd, text, sizeof (text) - 1, 0);

    if (n <= 0)
        return -1;

    // Fields 14 and 15, user and system time, follow the parenthesised name.
    const auto* p = std::strrchr (text, ')');
    long user = 0, system = 0;

    if (p == nullptr || std::sscanf (p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &user, &system) != 2)
        return -1;

    return user + system;
}

TEST_F (BridgeSessionTest, FailedAcceptIsRetriedAfterAPauseUntilItSucceeds)
{
    // The bridge's thread is found by its name so that its CPU time can be sampled.
    const auto tid = findThread ("Quorvane bridge");
    ASSERT_GT (tid, 0);
    const auto statFd = ::open (("/proc/self/task/" + std::to_string (tid) + "/stat").c_str(), O_RDONLY);
    ASSERT_GE (statFd, 0);

    // Made now, while descriptors can still be had; nothing below needs a new one.
    const auto request = WsTestClient::upgradeRequest();
    // Built now but connected later through connect(), once the limit is in force.
    WsTestClient queued (port, 0, false);
    std::vector<int> fillers;
    fillers.reserve (256);
    rlimit original{};
    ASSERT_EQ (::getrlimit (RLIMIT_NOFILE, &original), 0);

    // A silent peer keeps the bridge in its handshake, holding one descriptor.
    // Every free number below that one is then taken and the limit set to it:
    // once the bridge has closed it, its next accept() finds no descriptor to use.
    auto peer = std::make_unique<WsTestClient> (port);
    int accepted = -1;
    // accepted is the bridge's descriptor number for the silent peer.
    ASSERT_TRUE (waitUntil ([&] { return (accepted = findAcceptedSocket (port, peer->localPort())) >= 0; }, 10000));

    // dup returns the lowest free number, so this fills every gap below accepted. It stops at the
    // first number above accepted, which is closed again, or when dup fails.
    for (int i = 0; i < 256; ++i)
    {
        const auto fd = ::dup (0);

        if (fd > accepted || fd < 0)
        {
            if (fd >= 0)
                ::close (fd);

            break;
        }

        fillers.push_back (fd);
    }

    rlimit lowered = original;
    // The soft limit equal to accepted forbids numbers from accepted up. All lower ones are taken,
    // so once the bridge closes accepted, its next accept has no descriptor to use.
    lowered.rlim_cur = (rlim_t) accepted;
    ASSERT_EQ (::setrlimit (RLIMIT_NOFILE, &lowered), 0);
    // The peer's end stays open so that its descriptor number stays taken.
    peer->shutdownWrite();
    pauseMs (50);

    const auto ticksBefore = threadTicks (statFd);
    const auto connected = queued.connect();
    const auto sent = queued.sendBytes (request);
    pauseMs (500);
    const auto answeredMeanwhile = queued.hasIncoming (0);
    const auto stateMeanwhile = bridge().state.load();
    const auto ticksAfter = threadTicks (statFd);

    // The limit and descriptors are restored before any ASSERT below, so a failure cannot leave
    // the process starved of descriptors.
    ASSERT_EQ (::setrlimit (RLIMIT_NOFILE, &original), 0);

    for (const auto fd : fillers)
        ::close (fd);

    peer.reset();

    ::close (statFd);

    ASSERT_TRUE (connected);
    EXPECT_TRUE (sent);
    EXPECT_FALSE (answeredMeanwhile) << "the connection was accepted despite the descriptor limit";
    EXPECT_EQ (stateMeanwhile, listening);
    // Half a second of failing accepts with 100 ms pauses costs next to no CPU.
    EXPECT_LE (ticksAfter - ticksBefore, 5) << "the accept loop spun instead of pausing";

    // Once the limit is lifted, a retried accept must pick up the waiting connection and start a
    // normal session.
    EXPECT_EQ (queued.readHttpHead (10000).rfind ("HTTP/1.1 101", 0), 0u) << "no retry after the limit was lifted";
    EXPECT_EQ (queued.readText (10000).value_or ("<none>"), expectedHello (bridge(), false));
}

//==============================================================================
TEST (BridgePorts, TakesTheNextPortWhenTheFirstIsHeld)
{
    // The tests' range must differ from the plug-in's own first port.
    const auto ports = BridgeServer::getPortRange();
    ASSERT_NE (ports.first, BridgeServer::firstPort) << "the tests' bridges would take the plug-in's own ports";
    PortHolder holder (ports.first);
    // Another program may hold the first port already; it is taken either way.
    int expected = -1;

    // The expected port is the first one after the held port that can be listened on now.
    for (int p = ports.first + 1; p <= ports.last && expected < 0; ++p)
        if (canListenOn (p))
            expected = p;

    ASSERT_GT (expected, 0) << "no port of the range is free on this machine";

    BridgeServer server;
    server.start();
    ASSERT_TRUE (BridgeServerProbe::waitForState (server, listening, 10000));
    EXPECT_EQ (BridgeServerProbe::port (server), expected);
    server.stop();
}

// Every port of the range is held, so the bridge must report noFreePort and end its thread for
// good.
TEST (BridgePorts, NoFreePortEndsTheThreadForGood)
{
    std::vector<std::unique_ptr<PortHolder>> holders;

    const auto ports = BridgeServer::getPortRange();

    for (int p = ports.first; p <= ports.last; ++p)
        holders.push_back (std::make_unique<PortHolder> (p));

    BridgeServer server;
    server.start();
    ASSERT_TRUE (BridgeServerProbe::waitForState (server, noFreePort, 10000));
    EXPECT_TRUE (waitUntil ([&] { return !server.isThreadRunning(); }, 10000));

    const auto start = Clock::now();
    server.stop();
    // The thread has already ended, so stop has nothing to wait for and must return within 50 ms,
    // leaving the state unchanged.
    EXPECT_LT (msSince (start), 50.0);
    EXPECT_EQ (server.state.load(), noFreePort);
}

//==============================================================================
struct StopCase
{
    const char* name;
    std::function<void (BridgeSessionTest&, std::vector<std::unique_ptr<WsTestClient>>&)> arrange;
};

void PrintTo (const StopCase& c, std::ostream* os) { *os << c.name; }

class StopFromEveryState : public BridgeSessionTest, public ::testing::WithParamInterface<StopCase>
{
public:
    static void startSessionFor (BridgeSessionTest& test, std::vector<std::unique_ptr<WsTestClient>>& clients)
    {
        clients.push_back (static_cast<StopFromEveryState&> (test).startSession());
    }

    static void connectSilentPeer (BridgeSessionTest& test, std::vector<std::unique_ptr<WsTestClient>>& clients)
    {
        clients.push_back (std::make_unique<WsTestClient> (static_cast<StopFromEveryState&> (test).port));
        // Gives the bridge time to take the silent peer into its handshake.
        pauseMs (150);
    }
};

// From each state, stop must end the thread within 2 s and release the port. The processor's
// destructor then finds nothing left to stop, and every connection of the bridge must be closed.
TEST_P (StopFromEveryState, EndsTheThreadWellWithinTwoSeconds)
{
    std::vector<std::unique_ptr<WsTestClient>> clients;
    GetParam().arrange (*this, clients);

    const auto start = Clock::now();
    bridge().stop();
    const auto stopMs = msSince (start);
    const auto running = bridge().isThreadRunning();
    const auto destroyMs = host->destroyProcessor();
    host.reset();

    std::cout << "[ stop     ] " << GetParam().name << ": stop " << stopMs << " ms, destructor " << destroyMs
              << " ms\n";
    RecordProperty ("stopMs", std::to_string (stopMs));
    EXPECT_LT (stopMs, 2000.0);
    EXPECT_FALSE (running);
    EXPECT_LT (destroyMs, 50.0) << "the destructor's second stop should find nothing to do";
    EXPECT_TRUE (canListenOn (port)) << "the listening port was not released";

    for (auto& client : clients)
        EXPECT_TRUE (client->waitForEof (10000)) << "a connection of the stopped bridge stayed open";

    // A client in session hears that the plug-in is going away; a peer still in
    // its handshake hears nothing.
    const auto name = std::string (GetParam().name);
    // In "newcomerHandshake" the first client holds the session and only the second is in its
    // handshake.
    const auto inSession = name == "session" || name == "newcomerHandshake";

    if (!clients.empty())
        EXPECT_EQ (clients.front()->lastClosePayload(),
                   inSession ? std::optional<std::string> (WsTestClient::closePayloadFor (1001)) : std::nullopt);

    for (size_t i = 1; i < clients.size(); ++i)
        EXPECT_EQ (clients[i]->framesSeen (closeFrame), 0);

    clients.clear();
    // Every socket opened since the fixture's count was taken must be gone, within the offset of
    // one the fixture's count allows.
    EXPECT_EQ (countOpenSockets(), socketsAtStart - 1) << "a socket outlived the stopped bridge";
}

// "accept" stops with no one connected, "session" with a client in session, "handshake" with a
// silent peer, and "newcomerHandshake" with both at once.
INSTANTIATE_TEST_SUITE_P (
    States,
    StopFromEveryState,
    ::testing::Values (StopCase{ "accept", [] (BridgeSessionTest&, std::vector<std::unique_ptr<WsTestClient>>&) {} },
                       StopCase{ "session", &StopFromEveryState::startSessionFor },
                       StopCase{ "handshake", &StopFromEveryState::connectSilentPeer },
                       StopCase{ "newcomerHandshake",
                                 [] (BridgeSessionTest& test, std::vector<std::unique_ptr<WsTestClient>>& clients)
                                 {
                                     StopFromEveryState::startSessionFor (test, clients);
                                     StopFromEveryState::connectSilentPeer (test, clients);
                                 } }),
    [] (const auto& info) { return std::string (info.param.name); });

} // namespace
