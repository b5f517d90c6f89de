/*
 * Tests the bridge's outgoing frame layout and how a session acts on a client's frames, over real
 * loopback sockets. Header and close-frame tests compare bytes from the framing functions with
 * fixed tables. The send tests check each frame on the client's end of a fresh connection,
 * including sockets that refuse it. The ClientFrames tests hand pieces to a BridgeServer through
 * deliverAndPump or BridgeServerProbe::pump, then check the session's song, sharing flag, buffered
 * bytes and reply. jamServerSends and the socket preparers set up the failing cases.
 */
#include "FramingTestSupport.h"
#include "bridge/Framing.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// Makes the bridge's end refuse further sends. The client never reads; the
// pause outlasts delayed acknowledgements, which would otherwise free room again.
bool jamServerSends (LoopbackPair& pair)
{
    // Only the first byte of the block is ever written, as a probe for whether the send buffer
    // still takes data.
    const Bytes block (65536, 0x55);

    for (int round = 0; round < 10; ++round)
    {
        // Each round refills the buffer and waits 250 ms, then probes. A failed one-byte write
        // means the jam held and returns true. Ten rounds without that return false, so the
        // caller's check fails rather than hanging.
        if (!pair.fillServerSendBuffer())
            return false;

        juce::Thread::sleep (250);

        if (pair.server->write (block.data(), 1) <= 0)
            return true;
    }

    return false;
}

// Makes the socket a send or a read must fail on. `listener` belongs to the test and
// outlives the call, for a socket that no connection reaches.
using SocketPreparer = std::function<juce::StreamingSocket&(LoopbackPair&, juce::StreamingSocket& listener)>;

// Every row of a table gets the listener, but this preparer ignores it and closes the bridge's
// end.
juce::StreamingSocket& closedServerSide (LoopbackPair& pair, juce::StreamingSocket&)
{
    pair.server->close();
    return *pair.server;
}

juce::StreamingSocket& listeningSocket (LoopbackPair&, juce::StreamingSocket& listener)
{
    // Port 0 lets the system pick a free port. A listening socket has no peer, so a send or read
    // on it fails.
    listener.createListener (0, "127.0.0.1");
    return listener;
}

// Copies the frame's size bytes from data into a Bytes so it can be compared with EXPECT_EQ.
Bytes toBytes (const FrameBytes& frame) { return Bytes (frame.data, frame.data + frame.size); }

// Frames as they leave the bridge: every length form and both of its edges.
struct SentFrame
{
    // Opcode passed to the framing function; the last row uses a value wider than four bits.
    int opcode;
    std::size_t length;
    // Expected header: 0x80 (FIN) ORed with the opcode, then the shortest length form. For
    // example, 8192 uses 126 followed by 0x20, 0x00.
    Bytes header;
};

// The rows cover 125/126 and 65535/65536, the edges between the 7-bit, 16-bit and 64-bit length
// forms. Opcode 0x1F expects 0x8F, so only the opcode's low four bits reach the header.
const std::vector<SentFrame> sentFrames{
    { textFrame, 16, { 0x81, 0x10 } },
    { pongFrame, 0, { 0x8A, 0x00 } },
    { pongFrame, 3, { 0x8A, 0x03 } },
    { binaryFrame, 125, { 0x82, 0x7D } },
    { binaryFrame, 126, { 0x82, 0x7E, 0x00, 0x7E } },
    { binaryFrame, 8192, { 0x82, 0x7E, 0x20, 0x00 } },
    { pongFrame, 65535, { 0x8A, 0x7E, 0xFF, 0xFF } },
    { pongFrame, 65536, { 0x8A, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00 } },
    { 0x1F, 3, { 0x8F, 0x03 } },
};

std::string describe (const SentFrame& f)
{
    // Names the row in SCOPED_TRACE so a failure shows which frame broke.
    return "opcode " + std::to_string (f.opcode) + ", length " + std::to_string (f.length);
}
} // namespace

//==============================================================================
TEST (FrameHeader, IsTheShortestFormWithFinAndTheOpcode)
{
    for (const auto& f : sentFrames)
    {
        SCOPED_TRACE (describe (f));
        EXPECT_EQ (toBytes (makeFrameHeader (f.opcode, f.length)), f.header);
    }
}

TEST (CloseFrame, CarriesTheCodeOrNothing)
{
    struct Case
    {
        int code;
        Bytes frame;
    };

    // 3000 becomes 0x0B, 0xB8, high byte first. Codes 0 and 0xFFFF are still sent as two bytes,
    // while noCloseCode leaves the payload empty.
    const std::vector<Case> cases{
        { closeNormal, { 0x88, 0x02, 0x03, 0xE8 } },
        { closeGoingAway, { 0x88, 0x02, 0x03, 0xE9 } },
        { closeTooBig, { 0x88, 0x02, 0x03, 0xF1 } },
        { 3000, { 0x88, 0x02, 0x0B, 0xB8 } },
        { 0xFFFF, { 0x88, 0x02, 0xFF, 0xFF } },
        { 0, { 0x88, 0x02, 0x00, 0x00 } },
        { noCloseCode, { 0x88, 0x00 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("code " + std::to_string (c.code));
        EXPECT_EQ (toBytes (makeCloseFrame (c.code)), c.frame);
    }
}

//==============================================================================
TEST (SendFrame, WritesTheHeaderThenThePayloadUnchanged)
{
    for (const auto& f : sentFrames)
    {
        SCOPED_TRACE (describe (f));

        // Each row gets a fresh connection, so bytes from one frame cannot leak into the next
        // row's check.
        LoopbackPair pair;
        ASSERT_TRUE (pair.isOpen());
        pair.makeServerNonBlocking();

        const auto payload = pattern (f.length);
        // A zero-length frame passes nullptr, which shows the payload pointer is not needed when
        // there is nothing to send.
        EXPECT_TRUE (sendFrame (*pair.server, f.opcode, f.length == 0 ? nullptr : payload.data(), f.length));

        EXPECT_EQ (pair.clientReceives (f.header.size() + f.length), concat ({ f.header, payload }));
        // Nothing more may arrive within 20 ms, which proves exactly header plus payload went out.
        EXPECT_FALSE (pair.clientHasData (20));
    }
}

TEST (SendFrame, TextGoesOutAsItsUtf8Bytes)
{
    // Lengths in bytes, not characters: "é" and "♪" take two and three.
    for (const auto* text : { "", "taken", "Ch\xc3\xa9rie \xe2\x99\xaa" })
    {
        SCOPED_TRACE (text);

        LoopbackPair pair;
        ASSERT_TRUE (pair.isOpen());
        pair.makeServerNonBlocking();

        const auto bytes = textBytes (text);
        EXPECT_TRUE (sendTextFrame (*pair.server, juce::String::fromUTF8 (text)));

        // A one-byte length field is right here only because every text is under 126 bytes.
        const Bytes header{ 0x81, static_cast<std::uint8_t> (bytes.size()) };
        EXPECT_EQ (pair.clientReceives (header.size() + bytes.size()), concat ({ header, bytes }));
        EXPECT_FALSE (pair.clientHasData (20));
    }
}

TEST (SendFrame, FailsWhenTheSocketTakesNothing)
{
    struct Case
    {
        const char* name;
        SocketPreparer prepare;
    };

    // The three ways a send can fail: a socket closed here, one with no peer, and one whose kernel
    // buffer is full.
    const std::vector<Case> cases{
        { "closed socket", closedServerSide },
        { "listening socket", listeningSocket },
        { "send buffer full",
          [] (LoopbackPair& pair, juce::StreamingSocket&) -> juce::StreamingSocket&
          {
              pair.makeServerNonBlocking();
              EXPECT_TRUE (jamServerSends (pair));
              return *pair.server;
          } },
    };

    const auto payload = pattern (4096);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        LoopbackPair pair;
        ASSERT_TRUE (pair.isOpen());
        // The listener is declared per row so it lives past prepare and is closed when the row
        // ends.
        juce::StreamingSocket listener;

        auto& socket = c.prepare (pair, listener);
        EXPECT_FALSE (sendFrame (socket, binaryFrame, payload.data(), payload.size()));
    }
}

//==============================================================================
// The session's reading of its client, over a real connection: one case per way
// it can act. Which frames come out of which bytes is FrameReader's, tested on bytes.
TEST (ClientFrames, EachFrameIsActedOnAsItArrives)
{
    const auto after = statusFrame ("After");

    const auto zeroPayload = statusWithZeroByte();

    const auto split = statusFrame ("Split");

    struct Case
    {
        const char* name;
        // Each piece but the last must leave receivedBytes equal to its size and the song still
        // empty, because a partial frame is only buffered.
        std::vector<Bytes> pieces; // one read each; every piece but the last must keep the session
        bool result;
        juce::String song;
        bool sharing;
        Bytes reply;
        // Bytes still in the bridge's buffer after the last piece. Frames behind a close, or an
        // oversized header, stay unconsumed there.
        std::size_t leftInBuffer;
    };

    // In the zero-byte row, the text before the zero has no sharing field, and the expected
    // sharing is false.
    const std::vector<Case> cases{
        { "text split inside its header",
          { slice (split, 0, 3), slice (split, 3, split.size()) },
          true,
          "Split",
          true,
          {},
          0 },
        { "zero byte ends the text", { makeClientFrame (0x81, zeroPayload, true) }, true, "Zero", false, {}, 0 },
        { "two text frames in one read", { concat ({ statusFrame ("First"), after }) }, true, "After", true, {}, 0 },
        { "text then ping in one read",
          { concat ({ statusFrame ("First"), makeClientFrame (0x89, textBytes ("abc"), true) }) },
          true,
          "First",
          true,
          { 0x8A, 0x03, 0x61, 0x62, 0x63 },
          0 },
        { "empty ping", { makeClientFrame (0x89, {}, true) }, true, "", false, { 0x8A, 0x00 }, 0 },
        { "binary dropped",
          { concat ({ makeClientFrame (0x82, textBytes ("x"), true), after }) },
          true,
          "After",
          true,
          {},
          0 },
        // A close is answered with its status code alone; one without a code, with
        // none; one byte is no code, and a protocol error.
        { "close followed by text",
          { concat ({ makeClientFrame (0x88, { 0x03, 0xE8 }, true), after }) },
          false,
          "",
          false,
          { 0x88, 0x02, 0x03, 0xE8 },
          after.size() },
        { "unmasked close", { makeClientFrame (0x88, {}, false) }, false, "", false, { 0x88, 0x00 }, 0 },
        { "close with a reason",
          { makeClientFrame (0x88, { 0x0B, 0xB8, 'b', 'y', 'e' }, true) },
          false,
          "",
          false,
          { 0x88, 0x02, 0x0B, 0xB8 },
          0 },
        { "close with a one-byte payload",
          { makeClientFrame (0x88, { 0x03 }, true) },
          false,
          "",
          false,
          { 0x88, 0x02, 0x03, 0xEA },
          0 },
        // Too long to read: "message too big".
        { "65537 announced ends at the tenth byte",
          { { 0x82, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00 }, { 0x01 } },
          false,
          "",
          false,
          { 0x88, 0x02, 0x03, 0xF1 },
          10 },
        { "oversize frame after a good one",
          { concat ({ after, { 0x81, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01 } }) },
          false,
          "After",
          true,
          { 0x88, 0x02, 0x03, 0xF1 },
          10 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // A fresh bridge per row, so the song, sharing flag and buffer start empty.
        BridgeServer bridge;
        LoopbackPair pair;
        ASSERT_TRUE (pair.isOpen());
        pair.makeServerNonBlocking();

        for (std::size_t i = 0; i + 1 < c.pieces.size(); ++i)
        {
            EXPECT_TRUE (deliverAndPump (pair, bridge, c.pieces[i]));
            EXPECT_EQ (BridgeServerProbe::receivedBytes (bridge), c.pieces[i].size());
            EXPECT_EQ (bridge.getSessionName(), "");
        }

        EXPECT_EQ (deliverAndPump (pair, bridge, c.pieces.back()), c.result);
        EXPECT_EQ (bridge.getSessionName(), c.song);
        EXPECT_EQ (bridge.sharing.load(), c.sharing);
        EXPECT_EQ (BridgeServerProbe::receivedBytes (bridge), c.leftInBuffer);

        // Rows without a reply skip the receive, and the check below then requires that nothing
        // came back at all.
        if (!c.reply.empty())
            EXPECT_EQ (pair.clientReceives (c.reply.size()), c.reply);

        EXPECT_FALSE (pair.clientHasData (20));
    }
}

TEST (ClientFrames, LargestPingIsAnswered)
{
    BridgeServer bridge;
    LoopbackPair pair;
    ASSERT_TRUE (pair.isOpen());
    pair.makeServerNonBlocking();

    // The frame has a 14-byte header (2 + 8 length + 4 mask), 65550 bytes in all. It arrives in 17
    // slices: sixteen of 4000 bytes and one of 1550.
    const auto payload = pattern (65536);
    const auto frame = makeClientFrame (0x89, payload, true);

    for (std::size_t from = 0; from < frame.size(); from += 4000)
        ASSERT_TRUE (deliverAndPump (pair, bridge, slice (frame, from, std::min (frame.size(), from + 4000))));

    // Zero buffered bytes shows the ping was consumed only once its last slice arrived.
    EXPECT_EQ (BridgeServerProbe::receivedBytes (bridge), 0u);

    // The pong uses the 64-bit form for 65536 bytes and is unmasked, so its header is 10 bytes.
    const Bytes header{ 0x8A, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00 };
    EXPECT_EQ (pair.clientReceives (header.size() + payload.size()), concat ({ header, payload }));
}

TEST (ClientFrames, SessionEndsWhenTheReadGivesNothing)
{
    struct Case
    {
        const char* name;
        SocketPreparer prepare;
        // A row that sets this expects two pumps: the first keeps that many bytes and returns
        // true, and the second hits the end of stream.
        std::size_t keptByFirstCall = 0; // when set, a first call reads these bytes and goes on
    };

    const std::vector<Case> cases{
        { "nothing has arrived",
          [] (LoopbackPair& pair, juce::StreamingSocket&) -> juce::StreamingSocket& { return *pair.server; } },
        { "peer closed",
          [] (LoopbackPair& pair, juce::StreamingSocket&) -> juce::StreamingSocket&
          {
              pair.client.close();
              // The peer's end of stream makes the socket readable, so pump sees the close rather
              // than an empty socket.
              EXPECT_EQ (pair.server->waitUntilReady (true, 2000), 1);
              return *pair.server;
          } },
        { "peer closed after a partial frame",
          [] (LoopbackPair& pair, juce::StreamingSocket&) -> juce::StreamingSocket&
          {
              pair.clientSends (Bytes{ 0x81 });
              pair.client.close();
              // The pause lets the byte and the close reach the bridge's end before the first
              // pump.
              juce::Thread::sleep (20);
              return *pair.server;
          },
          1 },
        { "socket closed here", closedServerSide },
        { "listening socket", listeningSocket },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        BridgeServer bridge;
        LoopbackPair pair;
        ASSERT_TRUE (pair.isOpen());
        pair.makeServerNonBlocking();
        juce::StreamingSocket listener;

        auto& socket = c.prepare (pair, listener);

        if (c.keptByFirstCall > 0)
        {
            EXPECT_TRUE (BridgeServerProbe::pump (bridge, socket));
            EXPECT_EQ (BridgeServerProbe::receivedBytes (bridge), c.keptByFirstCall);
        }

        EXPECT_FALSE (BridgeServerProbe::pump (bridge, socket));
    }
}

TEST (ClientFrames, PingWhosePongCannotBeSentEndsTheSession)
{
    BridgeServer bridge;
    LoopbackPair pair;
    ASSERT_TRUE (pair.isOpen());
    pair.makeServerNonBlocking();

    // The ping is waiting before the jam, so no later segment from the client
    // can carry an acknowledgement that frees room for the pong.
    const auto after = statusFrame ("After");
    // 125 bytes is the largest ping payload that fits the 7-bit length form.
    ASSERT_TRUE (pair.clientSends (concat ({ makeClientFrame (0x89, pattern (125), true), after })));
    ASSERT_TRUE (jamServerSends (pair));

    // Ending the session here means the pong's failed send is reported as the pump's result.
    EXPECT_FALSE (BridgeServerProbe::pump (bridge, *pair.server));

    // The ping is consumed; the text behind it is never handled.
    EXPECT_EQ (BridgeServerProbe::receivedBytes (bridge), after.size());
    EXPECT_EQ (bridge.getSessionName(), "");
}
