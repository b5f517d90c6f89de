#include "BridgeServerProbe.h"
#include "BridgeSessionTest.h"
#include "LoopbackSockets.h"
#include "SessionTestHelpers.h"
#include "SocketCallHooks.h"

#include <gtest/gtest.h>

// The bridge's sends cut short at chosen frames, as a peer whose window closes and
// opens again cuts them, and the descriptors of stop()'s wake-up connection: both
// through the C library's calls, wrapped by SocketCallHooks.

namespace
{
struct HalfFrameCase
{
    const char* name;
    bool takeover;         // the frame is the old client's "taken"; else the session's forced transport
    std::size_t bytesSent; // of the frame's payload, before its send fails
};

void PrintTo (const HalfFrameCase& c, std::ostream* os) { *os << c.name; }

class HalfSentFrame : public BridgeSessionTest, public ::testing::WithParamInterface<HalfFrameCase>
{
protected:
    void TearDown() override
    {
        SocketCallHooks::disarm();
        BridgeSessionTest::TearDown();
    }
};

// Whatever follows half a frame is read as part of it: the connection must end
// with the half frame, without a Close or any other frame behind it.
TEST_P (HalfSentFrame, IsTheLastThingOnTheConnection)
{
    const auto& c = GetParam();
    const auto text = c.takeover ? takenMessage : stoppedTransport;
    const auto frame = WsTestClient::encodeFrame (textFrame, text, false);
    const auto expectedTail = frame.substr (0, frame.size() - text.size() + c.bytesSent);

    std::unique_ptr<WsTestClient> client;
    std::unique_ptr<WsTestClient> newcomer;

    if (c.takeover)
    {
        client = startSession();
        const auto fd = findAcceptedSocket (port, client->localPort());
        ASSERT_GE (fd, 0);
        SocketCallHooks::failSendContaining (fd, R"("type":"taken")", c.bytesSent);

        newcomer = std::make_unique<WsTestClient> (port);
        ASSERT_TRUE (newcomer->upgrade ("/?takeover=1", 10000));
        EXPECT_EQ (newcomer->readText (10000).value_or ("<none>"), expectedHello (bridge(), false));
    }
    else
    {
        client = std::make_unique<WsTestClient> (port);
        int fd = -1;
        ASSERT_TRUE (waitUntil ([&] { return (fd = findAcceptedSocket (port, client->localPort())) >= 0; }, 10000));
        SocketCallHooks::failSendContaining (fd, R"("type": "transport")", c.bytesSent);

        ASSERT_TRUE (client->upgrade ("/", 10000));
        EXPECT_EQ (client->readText (10000).value_or ("<none>"), expectedHello (bridge(), false));
        // A ping asks for one more frame on the connection, should the session go on.
        EXPECT_TRUE (client->sendFrame (pingFrame, "more?"));
    }

    EXPECT_TRUE (client->waitForEof (10000)) << "the connection stayed open after the half frame";
    EXPECT_TRUE (SocketCallHooks::sendFaultHappened()) << "the chosen send was never made";
    EXPECT_EQ (client->framesSeen (closeFrame), 0);
    EXPECT_EQ (client->framesSeen (pongFrame), 0);
    EXPECT_EQ (client->pendingBytes(), expectedTail) << "bytes followed the half frame";

    client.reset();
    newcomer.reset();
}

INSTANTIATE_TEST_SUITE_P (Frames,
                          HalfSentFrame,
                          ::testing::Values (HalfFrameCase{ "takenHeaderOnly", true, 0 },
                                             HalfFrameCase{ "takenCutShort", true, 5 },
                                             HalfFrameCase{ "forcedTransportHeaderOnly", false, 0 },
                                             HalfFrameCase{ "forcedTransportCutShort", false, 7 }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST (BridgeStopWakeUp, ConnectsOnASocketKeptFromChildProcesses)
{
    BridgeServer bridge;
    bridge.start();
    ASSERT_TRUE (BridgeServerProbe::waitForState (bridge, listening, 10000));

    SocketCallHooks::watchConnections (BridgeServerProbe::port (bridge));
    bridge.stop();
    const auto closeOnExec = SocketCallHooks::closeOnExecOfWatchedConnections();
    SocketCallHooks::watchConnections (0);

    ASSERT_FALSE (closeOnExec.empty()) << "stop() made no wake-up connection";

    for (const auto kept : closeOnExec)
        EXPECT_TRUE (kept) << "a child process started meanwhile would inherit the wake-up connection";
}
} // namespace
