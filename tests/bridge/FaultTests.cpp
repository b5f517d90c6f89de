/*
 * Runs a live bridge session against failing and hostile clients and checks that it keeps
 * streaming, closes every socket it opened and serves the next client. NewcomerFloodTest opens
 * many short connections of six kinds while a SessionReader and a PacedFeeder keep audio flowing,
 * then compares every received sample with the host's reference signal. ClientFaultTest drops a
 * client at stages from before its first byte to mid-session, and feeds blocks until the bridge
 * state returns to listening. The last tests check the listening address, the texts from
 * deepTexts() and requests that end in a lone lead byte.
 */
#include "BridgeServerProbe.h"
#include "BridgeSessionTest.h"
#include "DeepTexts.h"
#include "LoopbackSockets.h"
#include "PacedFeeder.h"
#include "SessionReader.h"
#include "SessionTestHelpers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <iostream>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// The bridge of a real processor under newcomer floods, clients that fail at
// every step, and the question of which addresses reach it at all. All traffic
// goes to 127.0.0.1.

namespace
{
// Each block of 480 frames at 48000 Hz is 10 ms of audio, so two seconds of feeding in one session
// means 200 blocks.
constexpr int sampleRate = 48000;
constexpr int blockFrames = 480;
// A newcomer's time limit during a session plus one pass, with room for a loaded machine.
constexpr double maxStreamStallMs = 350.0;

// Each kind leaves a newcomer at a different point: dropped before any byte, sending bytes that
// never make a head, sending a preflight, sending an upgrade with a refused origin, or sending a
// default upgrade that is answered and then closed.
enum class NewcomerKind
{
    closesAtOnce,
    resetsAtOnce,
    garbage,
    preflight,
    refusedOrigin,
    upgradeWithoutTakeover,
};

// flood picks kinds by index modulo the array size, so 150 newcomers give exactly 25 of each of
// the six kinds.
constexpr NewcomerKind newcomerKinds[] = {
    NewcomerKind::closesAtOnce, NewcomerKind::resetsAtOnce,  NewcomerKind::garbage,
    NewcomerKind::preflight,    NewcomerKind::refusedOrigin, NewcomerKind::upgradeWithoutTakeover,
};

// The preflight carries the private-network header, and flood expects 204 No Content with this
// request's origin echoed in Access-Control-Allow-Origin.
const std::string preflightRequest = "OPTIONS / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://quorvane.app\r\n"
                                     "Access-Control-Request-Private-Network: true\r\n\r\n";

std::string garbageBytes (int seed)
{
    // Bytes that never form a request head, so only the peer's close ends the read.
    std::string bytes;

    // Each byte is '!' plus an offset from 0 to 89, so every byte falls between '!' and 'z' and no
    // CR LF ever appears; the seed shifts the pattern so newcomers send different bytes.
    for (int i = 0; i < 300; ++i)
        bytes += (char) ('!' + (seed * 31 + i * 7) % 90);

    return bytes;
}

// Pairs an open client with its kind, so the second loop in flood knows which answer to expect
// from it.
struct Newcomer
{
    NewcomerKind kind;
    std::unique_ptr<WsTestClient> client;
};
} // namespace

class NewcomerFloodTest : public BridgeSessionTest
{
protected:
    // Opens count newcomers of every kind at once, then checks each one's answer.
    void flood (int count)
    {
        std::vector<Newcomer> waiting;

        for (int i = 0; i < count; ++i)
        {
            // For newcomer 7, index 7 % 6 is 1, so it gets resetsAtOnce.
            const auto kind = newcomerKinds[(size_t) i % std::size (newcomerKinds)];
            auto client = std::make_unique<WsTestClient> (port);
            ASSERT_TRUE (client->isConnected()) << "newcomer " << i;

            switch (kind)
            {
                // These two drop the connection themselves and expect no answer; continue destroys
                // the client before the next one is opened, so they are never read back.
                case NewcomerKind::closesAtOnce:
                    client->close();
                    continue;
                case NewcomerKind::resetsAtOnce:
                    client->reset();
                    continue;
                case NewcomerKind::garbage:
                    // shutdownWrite sends FIN after the garbage, so the bridge sees the end of
                    // input instead of waiting for the rest of a head.
                    ASSERT_TRUE (client->sendBytes (garbageBytes (i)));
                    client->shutdownWrite();
                    break;
                case NewcomerKind::preflight:
                    ASSERT_TRUE (client->sendBytes (preflightRequest));
                    break;
                case NewcomerKind::refusedOrigin:
                    ASSERT_TRUE (client->sendBytes (WsTestClient::upgradeRequest ("/", "https://quorvane.example")));
                    break;
                case NewcomerKind::upgradeWithoutTakeover:
                    ASSERT_TRUE (client->sendBytes (WsTestClient::upgradeRequest()));
                    break;
            }

            // Answers are read only after every newcomer is connected, so the bridge has all of
            // them pending at the same time.
            waiting.push_back ({ kind, std::move (client) });
        }

        for (auto& newcomer : waiting)
        {
            auto& client = *newcomer.client;
            const auto head = client.readHttpHead (10000);

            switch (newcomer.kind)
            {
                case NewcomerKind::garbage:
                    // The bridge must not answer garbage with any head, only close the connection.
                    EXPECT_EQ (head, "");
                    break;
                case NewcomerKind::preflight:
                    // rfind with position 0 checks that the head starts with the status line, not
                    // that it appears somewhere inside.
                    EXPECT_EQ (head.rfind ("HTTP/1.1 204 No Content\r\n", 0), 0u) << head;
                    EXPECT_NE (head.find ("Access-Control-Allow-Origin: https://quorvane.app\r\n"), std::string::npos);
                    break;
                case NewcomerKind::refusedOrigin:
                    EXPECT_EQ (head, refusal);
                    break;
                case NewcomerKind::upgradeWithoutTakeover:
                    EXPECT_EQ (head.rfind ("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << head;
                    EXPECT_EQ (client.readText (10000).value_or ("<none>"), expectedHello (bridge(), true));
                    break;
                case NewcomerKind::closesAtOnce:
                case NewcomerKind::resetsAtOnce:
                    break;
            }

            // Whatever answer it got, each newcomer must then see the bridge close its side within
            // 10 s.
            EXPECT_TRUE (client.waitForEof (10000)) << "the bridge kept a newcomer open";
        }
    }

    // Newcomers that send nothing, all connected at once: each holds the stream
    // only for its own short time limit, then is refused.
    void silentNewcomers (int count)
    {
        std::vector<std::unique_ptr<WsTestClient>> silent;

        for (int i = 0; i < count; ++i)
        {
            silent.push_back (std::make_unique<WsTestClient> (port));
            ASSERT_TRUE (silent.back()->isConnected());
        }

        // Timing starts once every silent newcomer is connected, and the refusals are read in
        // order.
        const auto start = SteadyClock::now();

        for (auto& newcomer : silent)
        {
            EXPECT_EQ (newcomer->readHttpHead (15000), refusal);
            EXPECT_TRUE (newcomer->waitForEof (10000));
        }

        // At least 150 ms per newcomer must pass: with 5 silent newcomers the refusals must take
        // 750 ms or more, so a refusal that came early fails here.
        EXPECT_GE (msSince (start), 150.0 * count) << "a handshake gave up before its time limit";
    }
};

TEST_F (NewcomerFloodTest, SessionStreamsOnLosingNothingAndLeakingNothing)
{
    // Counted before the session so that every descriptor the bridge opens for newcomers must be
    // closed again after the inner scope ends.
    const auto descriptorsAtStart = countOpenDescriptors();

    {
        // The reader and feeder keep running through all newcomer turns below, so any stall the
        // newcomers cause shows up as a gap between audio frames.
        SessionReader reader (startSession());
        reader.start();
        PacedFeeder feeder (*host, sampleRate, blockFrames);
        feeder.start();
        ASSERT_TRUE (waitUntil ([&] { return reader.samplesReceived() > 0; }, 10000));
        // The gap measure restarts here, so session setup and the wait for the first samples do
        // not count against maxStreamStallMs.
        reader.resetLongestAudioGap();

        // Newcomers in turns, silent ones and a flood: none may hold the stream up
        // for more than about a quarter of a second.
        for (int turn = 0; turn < 2; ++turn)
        {
            const auto transportsBefore = reader.transportsReceived();
            const auto samplesBefore = reader.samplesReceived();

            // Turn 0 sends 1 silent newcomer and turn 1 sends 5, each followed by a flood of 150.
            silentNewcomers (1 + 4 * turn);
            flood (150);

            // After each turn more than 5 new transports and more than 2 * 48000 samples, one
            // second of two-channel audio, must arrive.
            EXPECT_TRUE (waitUntil ([&] { return reader.transportsReceived() > transportsBefore + 5; }, 10000))
                << "turn " << turn << ": transport stopped";
            EXPECT_TRUE (waitUntil ([&] { return reader.samplesReceived() > samplesBefore + 2 * sampleRate; }, 10000))
                << "turn " << turn << ": audio stopped";
        }

        // One more silent newcomer after the last flood, so a stall it causes still falls inside
        // the measured gap.
        silentNewcomers (1);

        const auto longestGap = reader.longestAudioGapMs();
        std::cout << "[ stall    ] longest time between audio frames " << longestGap << " ms\n";
        EXPECT_LE (longestGap, maxStreamStallMs);

        feeder.stop();
        // Samples interleave two channels, so the reader must end with twice the frames the host
        // was fed.
        const auto expected = 2 * host->referenceFramesFed();
        EXPECT_TRUE (waitUntil ([&] { return reader.samplesReceived() >= expected; }, 15000));
        reader.stop();

        // The session must still be running: the bridge never ended it and is still connected.
        EXPECT_FALSE (reader.sawEnd());
        EXPECT_EQ (bridge().state.load(), connected);

        // Contiguous and equal: the queue was never full, so not one block may be missing.
        const auto& samples = reader.samples();
        ASSERT_EQ ((std::int64_t) samples.size(), expected);

        // Sample i is frame i / 2 of channel i % 2; sample 5 is frame 2 of channel 1, so one lost
        // or repeated block shifts every later sample.
        for (size_t i = 0; i < samples.size(); ++i)
            ASSERT_EQ (samples[i], FakeHost::referenceSample ((std::int64_t) i / 2, (int) (i % 2))) << "sample " << i;

        // Closing the reader's client must return the host to listening before the scope destroys
        // the reader and feeder.
        reader.client().close();
        EXPECT_TRUE (host->waitForState (listening, 10000));
    }

    // Once the scope has closed every test client, any extra descriptor belongs to the bridge; the
    // count is polled because closing may take a moment.
    EXPECT_TRUE (waitUntil ([&] { return countOpenDescriptors() == descriptorsAtStart; }, 10000))
        << "open descriptors: " << countOpenDescriptors() << ", at start: " << descriptorsAtStart;
}

//==============================================================================
namespace
{
// One way a client fails: outside a session it sends bytesFirst and drops; in a session it may
// send inSessionBytes first or stop reading, and reset picks how it drops.
struct ClientFault
{
    const char* name;
    std::string bytesFirst; // sent before the connection is dropped, when not in session
    bool inSession;         // upgrades first, with audio flowing
    std::string inSessionBytes;
    bool stopsReading;
    bool reset; // RST instead of FIN
};

// The first half of an encoded status text frame, so the bridge holds an incomplete frame when the
// connection dies.
std::string halfFrame()
{
    const auto frame = WsTestClient::encodeFrame (textFrame, statusMessage (true, "Half a frame"));
    return frame.substr (0, frame.size() / 2);
}

// A head cut off inside a header value with no blank line, so the bridge is still waiting for the
// head when the client drops.
const std::string partialHeaders = "GET /?takeover=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://loc";

// Most stages come as a close and a reset case; stopsReading never drops its connection, so the
// bridge itself must give it up.
std::vector<ClientFault> clientFaults()
{
    return {
        { "closeBeforeAnyByte", "", false, "", false, false },
        { "resetBeforeAnyByte", "", false, "", false, true },
        { "closeMidRequestLine", "GET /?take", false, "", false, false },
        { "resetMidRequestLine", "GET /?take", false, "", false, true },
        { "closeMidHeaders", partialHeaders, false, "", false, false },
        { "resetMidHeaders", partialHeaders, false, "", false, true },
        { "closeRightAfterHead", WsTestClient::upgradeRequest(), false, "", false, false },
        { "resetRightAfterHead", WsTestClient::upgradeRequest(), false, "", false, true },
        { "resetWhileReceivingAudio", "", true, "", false, true },
        { "resetMidFrameSent", "", true, halfFrame(), false, true },
        { "closeMidFrameSent", "", true, halfFrame(), false, false },
        { "stopsReading", "", true, "", true, false },
    };
}
} // namespace

class ClientFaultTest : public BridgeSessionTest, public ::testing::WithParamInterface<ClientFault>
{
protected:
    // Feeds blocks at ten times real time until the bridge is listening again.
    bool feedUntilListening (int timeoutMs)
    {
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds (timeoutMs);

        // Each pass feeds one block and sleeps 1 ms; returns false when the deadline passes with
        // the state still not listening.
        while (bridge().state.load() != listening)
        {
            if (SteadyClock::now() >= deadline)
                return false;

            host->feedReference (blockFrames);
            pauseMs (1);
        }

        return true;
    }
};

TEST_P (ClientFaultTest, BridgeListensAgainAndServesTheNextClient)
{
    const auto& fault = GetParam();

    {
        std::unique_ptr<WsTestClient> client;

        if (fault.inSession)
        {
            // A small receive buffer, so that a client that stops reading is soon full.
            client = startSession (fault.stopsReading ? 4096 : 0);

            // Ten blocks give the client audio, so hasIncoming can succeed before the fault is
            // applied.
            for (int i = 0; i < 10; ++i)
                host->feedReference (blockFrames);

            ASSERT_TRUE (client->hasIncoming (10000));

            if (!fault.stopsReading)
            {
                // Leaves part of a frame unread as the connection dies.
                ASSERT_TRUE (client->receiveSome (500));

                if (!fault.inSessionBytes.empty())
                    ASSERT_TRUE (client->sendBytes (fault.inSessionBytes));
            }
        }
        else
        {
            client = std::make_unique<WsTestClient> (port);
            ASSERT_TRUE (client->isConnected());

            if (!fault.bytesFirst.empty())
                ASSERT_TRUE (client->sendBytes (fault.bytesFirst));
        }

        if (fault.stopsReading)
        {
            // A client that stops reading is never closed here; the bridge alone must drop it
            // while blocks keep coming, within 20 s.
            EXPECT_TRUE (feedUntilListening (20000)) << "the bridge kept a client that reads nothing";
        }
        else
        {
            if (fault.reset)
                client->reset();
            else
                client->close();

            EXPECT_TRUE (feedUntilListening (10000));
        }
    }

    // The bridge has closed its side of the dropped connection.
    EXPECT_TRUE (waitUntil ([this] { return countOpenSockets() == socketsAtStart; }, 10000))
        << "open sockets: " << countOpenSockets() << ", at start: " << socketsAtStart;

    // framesBefore is read after the new session starts, so the expected samples continue the
    // reference signal from the host's current frame.
    auto next = startSession();
    const auto framesBefore = host->referenceFramesFed();

    for (int i = 0; i < 10; ++i)
        host->feedReference (blockFrames);

    // 10 blocks of 480 frames and 2 channels make 9600 samples.
    const auto samples = receiveSamples (*next, 10 * blockFrames * 2, 10000);
    ASSERT_EQ (samples.size(), (size_t) (10 * blockFrames * 2));

    // Sample i is frame framesBefore + i / 2 of channel i % 2; audio left over from the dropped
    // client would shift them all.
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ (samples[i], FakeHost::referenceSample (framesBefore + (std::int64_t) i / 2, (int) (i % 2)))
            << "sample " << i;

    next->close();
}

// Each test is named by its fault's name field.
INSTANTIATE_TEST_SUITE_P (Faults,
                          ClientFaultTest,
                          ::testing::ValuesIn (clientFaults()),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
using LoopbackOnlyTest = BridgeSessionTest;

TEST_F (LoopbackOnlyTest, ListensOnTheLoopbackAddressAlone)
{
    // BridgeServerProbe exposes the listener's raw handle, so getsockname reports the address it
    // is bound to.
    const auto listenerFd = BridgeServerProbe::listener (bridge()).getRawSocketHandle();
    sockaddr_in bound{};
    socklen_t length = sizeof (bound);
    ASSERT_EQ (::getsockname (listenerFd, (sockaddr*) &bound, &length), 0);
    ASSERT_EQ (bound.sin_family, AF_INET);
    // ntohl and ntohs turn network byte order back, so the address compares with INADDR_LOOPBACK
    // and the port with the fixture's port.
    EXPECT_EQ (ntohl (bound.sin_addr.s_addr), (in_addr_t) INADDR_LOOPBACK);
    EXPECT_EQ (ntohs (bound.sin_port), port);

    // Another loopback address on the same port finds nothing listening.
    const auto fd = ::socket (AF_INET, SOCK_STREAM, 0);
    ASSERT_GE (fd, 0);
    sockaddr_in other{};
    other.sin_family = AF_INET;
    other.sin_port = htons ((std::uint16_t) port);
    other.sin_addr.s_addr = htonl (0x7f000002); // 127.0.0.2
    const auto result = ::connect (fd, (sockaddr*) &other, sizeof (other));
    // errno is saved before close, which could overwrite it.
    const auto error = errno;
    ::close (fd);

    // ECONNREFUSED means nothing listens on that address and port, which holds when the listener
    // is bound to one address and not to all.
    EXPECT_EQ (result, -1);
    EXPECT_EQ (error, ECONNREFUSED);

    // And the bridge's own address still takes a client.
    startSession()->close();
}

//==============================================================================
class HostileTextTest : public BridgeSessionTest, public ::testing::WithParamInterface<DeepText>
{
};

TEST_P (HostileTextTest, SessionSurvivesAndTakesTheNextStatus)
{
    // Each text from deepTexts is sent into a live session; a status after it must still go
    // through and the bridge must stay connected.
    auto client = startSession();
    ASSERT_TRUE (client->sendTextFrame (GetParam().text));
    shareThroughStatus (*client, "After the storm");
    EXPECT_EQ (bridge().state.load(), connected);
    client->close();
}

INSTANTIATE_TEST_SUITE_P (Faults,
                          HostileTextTest,
                          ::testing::ValuesIn (deepTexts()),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
namespace
{
// bytes are sent exactly as they stand before the write side is shut; upgrades says whether a 101
// must come back.
struct HostileRequest
{
    const char* name;
    std::string bytes;
    bool upgrades;
};

// The third request is built with a length of 19, so the zero bytes after 0xF0 are kept instead of
// ending the string.
std::vector<HostileRequest> hostileRequests()
{
    // A lead byte whose character would reach past the last byte read.
    return {
        { "leadByteAfterTheHead", WsTestClient::upgradeRequest() + "\xf0", true },
        { "leadBytesAlone", "\xff\xff\xff", false },
        { "leadByteBeforeAZero", std::string ("GET / HTTP/1.1\r\n\xf0\0", 19), false },
    };
}
} // namespace

class HostileRequestTest : public BridgeSessionTest, public ::testing::WithParamInterface<HostileRequest>
{
};

// The request is answered as its text reads, and the next client is served.
TEST_P (HostileRequestTest, AnsweredAndTheNextClientServed)
{
    WsTestClient client (port);
    ASSERT_TRUE (client.sendBytes (GetParam().bytes));
    // Shutting the write side gives the bridge the end of input, so it must decide with only the
    // bytes it has.
    client.shutdownWrite();
    const auto head = client.readHttpHead (10000);

    // Only the complete upgrade head is answered with 101; the other two end with no head at all,
    // only a close.
    if (GetParam().upgrades)
        EXPECT_EQ (head.rfind ("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << head;
    else
        EXPECT_EQ (head, "");

    EXPECT_TRUE (client.waitForEof (10000));
    client.close();

    // A fresh session afterwards shows the hostile request left the bridge able to serve.
    startSession()->close();
}

INSTANTIATE_TEST_SUITE_P (Faults,
                          HostileRequestTest,
                          ::testing::ValuesIn (hostileRequests()),
                          [] (const auto& info) { return std::string (info.param.name); });
