/*
 * Fixture steps around a live processor. SetUp builds a FakeHost, waits for its bridge to listen
 * on a port inside the bridge's range, and records how many sockets the process has open. TearDown
 * expects the bridge to be listening again and the socket count to be back at that figure. The
 * session helpers drive a WsTestClient through the upgrade, status texts and binary frames, and
 * check what the bridge sends back.
 */
#include "BridgeSessionTest.h"

#include "LoopbackSockets.h"
#include "SessionTestHelpers.h"

void BridgeSessionTest::SetUp()
{
    host = std::make_unique<FakeHost>();
    ASSERT_TRUE (host->waitForState (listening, 10000));
    port = host->port();
    ASSERT_GE (port, BridgeServer::getPortRange().first);
    ASSERT_LE (port, BridgeServer::getPortRange().last);
    // Counted only once the listener is up, so the baseline includes it and TearDown's comparison
    // catches only sockets a test leaves open.
    socketsAtStart = countOpenSockets();
}

void BridgeSessionTest::TearDown()
{
    // A test that destroyed its processor has checked what it needed itself.
    if (host == nullptr)
        return;

    EXPECT_TRUE (host->waitForState (listening, 10000));
    EXPECT_TRUE (waitUntil ([this] { return countOpenSockets() == socketsAtStart; }, 10000))
        << "open sockets: " << countOpenSockets() << ", at start: " << socketsAtStart;
}

std::unique_ptr<WsTestClient> BridgeSessionTest::startSession (int receiveBufferBytes)
{
    auto client = std::make_unique<WsTestClient> (port, receiveBufferBytes);
    EXPECT_TRUE (client->upgrade ("/", 10000));
    // The first two texts must be the hello and then the stopped transport, in that order, before
    // the bridge's state is checked as connected.
    EXPECT_EQ (client->readText (10000).value_or ("<none>"), expectedHello (bridge(), false));
    EXPECT_EQ (client->readText (10000).value_or ("<none>"), stoppedTransport);
    EXPECT_EQ (bridge().state.load(), connected);
    return client;
}

void BridgeSessionTest::shareThroughStatus (WsTestClient& client, const std::string& song)
{
    ASSERT_TRUE (client.sendTextFrame (statusMessage (true, song)));
    ASSERT_TRUE (waitUntil (
        [&] { return bridge().sharing.load() && bridge().getSessionName() == juce::String::fromUTF8 (song.c_str()); },
        10000));
}

std::vector<float> BridgeSessionTest::receiveSamples (WsTestClient& client, size_t count, int timeoutMs)
{
    std::vector<float> received;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds (timeoutMs);

    // Frames that are not binary are skipped. The short 50 ms read keeps the deadline checked. A
    // frame may carry more samples than still needed, so the result can exceed count, and it is
    // shorter on timeout.
    while (received.size() < count && SteadyClock::now() < deadline)
        if (auto frame = client.readFrame (50); frame && frame->opcode == binaryFrame)
            for (auto s : samplesOf (frame->payload))
                received.push_back (s);

    return received;
}
