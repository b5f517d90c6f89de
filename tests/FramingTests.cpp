/*
 * Tests the bridge's WebSocket framing over real loopback connections: the headers sendFrame
 * writes and when it fails, and how the bridge's pump reads client frames that arrive whole, split
 * or several to a read. Each case builds a fresh BridgeServer and LoopbackPair and makes the
 * server end non-blocking. It then delivers bytes from the client side and checks the session
 * name, the bytes the bridge keeps in its receive buffer (read through BridgeServerProbe), and the
 * exact reply the client reads. A pump that returns false means the session ended, and the tests
 * check both that result and what was handled before it.
 */
#include "FramingTestSupport.h"
#include "bridge/Framing.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// A masked FIN text frame by default, carrying a status JSON with sharing on and the given song.
Bytes statusFrame (const char* song, bool masked = true, std::uint8_t byte0 = 0x81)
{
    const auto json = juce::String ("{\"type\":\"status\",\"sharing\":true,\"song\":\"") + song + "\"}";
    return makeClientFrame (byte0, textBytes (json.toRawUTF8()), masked);
}

// Each byte is (i * 7 + 3) mod 256, so neighbours differ and a shifted byte shows.
Bytes pattern (std::size_t n)
{
    Bytes bytes (n);

    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t> (i * 7 + 3);

    return bytes;
}

// Bytes [from, to); the caller must keep from ≤ to ≤ size.
Bytes slice (const Bytes& bytes, std::size_t from, std::size_t to)
{
    return Bytes (bytes.begin() + (std::ptrdiff_t) from, bytes.begin() + (std::ptrdiff_t) to);
}

// Makes the bridge's end refuse further sends. The client never reads; the
// pause outlasts delayed acknowledgements, which would otherwise free room again.
bool jamServerSends (LoopbackPair& pair)
{
    const Bytes block (65536, 0x55);

    // Each round fills the buffer, waits 250 ms, then tries one more byte. After ten rounds that
    // keep finding room, about 2.5 s of waiting, it gives false.
    for (int round = 0; round < 10; ++round)
    {
        if (!pair.fillServerSendBuffer())
            return false;

        juce::Thread::sleep (250);

        // A single byte the socket still refuses after the pause shows the sending side is full.
        if (pair.server->write (block.data(), 1) <= 0)
            return true;
    }

    return false;
}

// Makes the socket a send or a read must fail on. `listener` belongs to the test and
// outlives the call, for a socket that no connection reaches.
using SocketPreparer = std::function<juce::StreamingSocket&(LoopbackPair&, juce::StreamingSocket& listener)>;

juce::StreamingSocket& closedServerSide (LoopbackPair& pair, juce::StreamingSocket&)
{
    // The pair keeps its server pointer, but the socket behind it is shut.
    pair.server->close();
    return *pair.server;
}

juce::StreamingSocket& listeningSocket (LoopbackPair&, juce::StreamingSocket& listener)
{
    // Bound to a port the system picks; nothing connects to it, so it has no peer to send to or
    // read from.
    listener.createListener (0, "127.0.0.1");
    return listener;
}
} // namespace

//==============================================================================
TEST (SendFrame, WritesTheShortestHeaderAndThePayloadUnchanged)
{
    struct Case
    {
        int opcode;
        std::size_t length;
        Bytes header;
    };

    // Up to 125 bytes, the length goes in one byte; 126 to 65535 go after 0x7E in two big-endian
    // bytes, so 8192 is 0x20 0x00; from 65536 on, eight bytes follow 0x7F. The last case passes
    // opcode 0x1F and expects 0x8F: only the low four bits reach the header, with FIN set.
    const std::vector<Case> cases{
        { textFrame, 16, { 0x81, 0x10 } },
        { pongFrame, 0, { 0x8A, 0x00 } },
        { binaryFrame, 125, { 0x82, 0x7D } },
        { binaryFrame, 126, { 0x82, 0x7E, 0x00, 0x7E } },
        { binaryFrame, 8192, { 0x82, 0x7E, 0x20, 0x00 } },
        { pongFrame, 65535, { 0x8A, 0x7E, 0xFF, 0xFF } },
        { pongFrame, 65536, { 0x8A, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00 } },
        { 0x1F, 3, { 0x8F, 0x03 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("opcode " + std::to_string (c.opcode) + ", length " + std::to_string (c.length));

        LoopbackPair pair;
        ASSERT_TRUE (pair.isOpen());
        pair.makeServerNonBlocking();

        const auto payload = pattern (c.length);
        // A zero-length payload passes a null pointer, which sendFrame has to accept.
        EXPECT_TRUE (sendFrame (*pair.server, c.opcode, c.length == 0 ? nullptr : payload.data(), c.length));

        // The client must read the header followed by the unchanged payload, and then nothing more
        // within 20 ms.
        EXPECT_EQ (pair.clientReceives (c.header.size() + c.length), concat ({ c.header, payload }));
        EXPECT_FALSE (pair.clientHasData (20));
    }
}

// Each case gives sendFrame a socket that takes no bytes, and the call must return false.
TEST (SendFrame, FailsWhenTheSocketTakesNothing)
{
    struct Case
    {
        const char* name;
        SocketPreparer prepare;
    };

    const std::vector<Case> cases{
        { "closed socket", closedServerSide },
        { "listening socket", listeningSocket },
        { "send buffer full",
          [] (LoopbackPair& pair, juce::StreamingSocket&) -> juce::StreamingSocket&
          {
              pair.makeServerNonBlocking();
              // The send buffer is full before sendFrame is called, so its 4096-byte frame cannot
              // go out.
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
        // Lives in this scope so the listening case's socket lasts through the sendFrame call.
        juce::StreamingSocket listener;

        auto& socket = c.prepare (pair, listener);
        EXPECT_FALSE (sendFrame (socket, binaryFrame, payload.data(), payload.size()));
    }
}

//==============================================================================
TEST (ClientFrames, TextArrivesWholeOrSplitAnywhere)
{
    // Both masked and unmasked client frames must be read.
    for (const auto masked : { true, false })
    {
        const auto frame = statusFrame ("Split", masked);

        // Split point 0 delivers the frame in one read.
        for (std::size_t split = 0; split < frame.size(); ++split)
        {
            SCOPED_TRACE ((masked ? "masked, split at " : "unmasked, split at ") + std::to_string (split));

            BridgeServer bridge;
            LoopbackPair pair;
            ASSERT_TRUE (pair.isOpen());
            pair.makeServerNonBlocking();

            // With split 0, the whole frame goes in the second delivery only.
            if (split > 0)
            {
                ASSERT_TRUE (pair.deliverAndPump (bridge, slice (frame, 0, split)));
                // The first piece is kept whole in the receive buffer, and nothing is handled
                // until the frame is complete.
                EXPECT_EQ (BridgeServerProbe::rxBuffer (bridge).size(), split);
                EXPECT_EQ (bridge.getSessionName(), "");
            }

            ASSERT_TRUE (pair.deliverAndPump (bridge, slice (frame, split, frame.size())));
            EXPECT_EQ (bridge.getSessionName(), "Split");
            EXPECT_TRUE (bridge.sharing.load());
            // Once the frame is handled, its bytes leave the buffer.
            EXPECT_TRUE (BridgeServerProbe::rxBuffer (bridge).empty());
        }
    }
}

// One byte per read: the frame must be put together across every call and handled exactly once.
TEST (ClientFrames, TextArrivingByteByByteIsHandledOnce)
{
    BridgeServer bridge;
    LoopbackPair pair;
    ASSERT_TRUE (pair.isOpen());
    pair.makeServerNonBlocking();

    const auto frame = statusFrame ("Bytes");

    for (std::size_t i = 0; i < frame.size(); ++i)
    {
        ASSERT_TRUE (pair.deliverAndPump (bridge, slice (frame, i, i + 1)));
        // The name appears only after the last byte, never earlier.
        EXPECT_EQ (bridge.getSessionName(), i + 1 < frame.size() ? "" : "Bytes");
    }

    EXPECT_TRUE (BridgeServerProbe::rxBuffer (bridge).empty());
}

TEST (ClientFrames, EachPieceIsHandledAsTheFrameRulesSay)
{
    // A masked close frame whose payload is the two status-code bytes 03 E8.
    const auto close = makeClientFrame (0x88, { 0x03, 0xE8 }, true);
    const auto after = statusFrame ("After");

    // A status payload followed by a zero byte and then "garbage"; the zero has to end the text
    // before the JSON is read.
    Bytes zeroPayload = textBytes ("{\"type\":\"status\",\"song\":\"Zero\"}");
    zeroPayload.push_back (0x00);
    const auto garbage = textBytes ("garbage");
    zeroPayload.insert (zeroPayload.end(), garbage.begin(), garbage.end());

    struct Case
    {
        const char* name;
        std::vector<Bytes> pieces; // one read each; every piece but the last must keep the session
        bool result;
        juce::String song;
        Bytes reply;
        std::size_t leftInBuffer;
    };

    // The cases pin down these rules. A ping is answered with a pong carrying its payload, masked
    // or not. A close ends the session and is answered with its two-byte status code alone, or
    // with nothing when the payload is shorter, and the bytes after it stay unread. Binary, pong,
    // continuation and reserved opcodes are dropped and later frames are still read. Reserved bits
    // are ignored on text and ping. A zero byte ends the text. Partial headers, keys and payloads
    // are kept, and an announced length above 65536 ends the session at its tenth byte.
    const std::vector<Case> cases{
        { "two text frames in one read", { concat ({ statusFrame ("First"), after }) }, true, "After", {}, 0 },
        { "text then ping in one read",
          { concat ({ statusFrame ("First"), makeClientFrame (0x89, textBytes ("abc"), true) }) },
          true,
          "First",
          { 0x8A, 0x03, 0x61, 0x62, 0x63 },
          0 },
        { "masked ping",
          { makeClientFrame (0x89, textBytes ("abc"), true) },
          true,
          "",
          { 0x8A, 0x03, 0x61, 0x62, 0x63 },
          0 },
        { "unmasked ping",
          { makeClientFrame (0x89, textBytes ("abc"), false) },
          true,
          "",
          { 0x8A, 0x03, 0x61, 0x62, 0x63 },
          0 },
        { "empty ping", { makeClientFrame (0x89, {}, true) }, true, "", { 0x8A, 0x00 }, 0 },
        // A close is answered with its status code alone; one without a code, with none.
        { "close followed by text",
          { concat ({ close, after }) },
          false,
          "",
          { 0x88, 0x02, 0x03, 0xE8 },
          after.size() },
        { "unmasked close", { makeClientFrame (0x88, {}, false) }, false, "", { 0x88, 0x00 }, 0 },
        { "close with a reason",
          { makeClientFrame (0x88, { 0x0B, 0xB8, 'b', 'y', 'e' }, true) },
          false,
          "",
          { 0x88, 0x02, 0x0B, 0xB8 },
          0 },
        { "close with a one-byte payload", { makeClientFrame (0x88, { 0x03 }, true) }, false, "", { 0x88, 0x00 }, 0 },
        { "binary dropped",
          { concat ({ makeClientFrame (0x82, textBytes ("x"), true), after }) },
          true,
          "After",
          {},
          0 },
        { "pong dropped",
          { concat ({ makeClientFrame (0x8A, textBytes ("abc"), true), after }) },
          true,
          "After",
          {},
          0 },
        { "continuation dropped", { concat ({ statusFrame ("Cont", true, 0x80), after }) }, true, "After", {}, 0 },
        { "opcode 3 dropped", { concat ({ statusFrame ("Reserved", true, 0x83), after }) }, true, "After", {}, 0 },
        { "opcode 7 dropped", { concat ({ statusFrame ("Reserved", true, 0x87), after }) }, true, "After", {}, 0 },
        { "opcode B dropped", { concat ({ statusFrame ("Reserved", true, 0x8B), after }) }, true, "After", {}, 0 },
        { "opcode F dropped", { concat ({ statusFrame ("Reserved", true, 0x8F), after }) }, true, "After", {}, 0 },
        { "binary with reserved bits dropped",
          { concat ({ makeClientFrame (0xF2, textBytes ("x"), true), after }) },
          true,
          "After",
          {},
          0 },
        { "reserved bits on text are not looked at", { statusFrame ("Rsv", true, 0xF1) }, true, "Rsv", {}, 0 },
        { "ping with reserved bits still answered",
          { makeClientFrame (0xB9, textBytes ("abc"), true) },
          true,
          "",
          { 0x8A, 0x03, 0x61, 0x62, 0x63 },
          0 },
        { "FIN 0 then continuation: first fragment alone",
          { concat ({ statusFrame ("Fragment", true, 0x01), statusFrame ("Continuation", true, 0x80) }) },
          true,
          "Fragment",
          {},
          0 },
        { "empty text then text", { concat ({ makeClientFrame (0x81, {}, true), after }) }, true, "After", {}, 0 },
        { "text that is no JSON then text",
          { concat ({ makeClientFrame (0x81, textBytes ("not json"), true), after }) },
          true,
          "After",
          {},
          0 },
        { "zero byte ends the text", { makeClientFrame (0x81, zeroPayload, true) }, true, "Zero", {}, 0 },
        { "16-bit form with a short length",
          { makeClientFrame (0x81, textBytes ("{\"type\":\"status\",\"song\":\"Sixteen\"}"), true, 2) },
          true,
          "Sixteen",
          {},
          0 },
        { "64-bit form with a short length",
          { makeClientFrame (0x81, textBytes ("{\"type\":\"status\",\"song\":\"SixtyFour\"}"), false, 8) },
          true,
          "SixtyFour",
          {},
          0 },
        { "one byte of a header", { { 0x81 } }, true, "", {}, 1 },
        { "three bytes of a 16-bit form", { { 0x81, 0xFE, 0x00 } }, true, "", {}, 3 },
        { "nine bytes of a 64-bit form", { { 0x81, 0xFF, 0, 0, 0, 0, 0, 0, 0 } }, true, "", {}, 9 },
        { "masking key not complete", { { 0x81, 0x85, 0x37, 0xfa } }, true, "", {}, 4 },
        { "payload one byte short", { slice (after, 0, after.size() - 1) }, true, "", {}, after.size() - 1 },
        { "65536 announced is waited for",
          { { 0x82, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00 } },
          true,
          "",
          {},
          10 },
        // Too long to read: "message too big".
        { "65537 announced ends at the tenth byte",
          { { 0x82, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00 }, { 0x01 } },
          false,
          "",
          { 0x88, 0x02, 0x03, 0xF1 },
          10 },
        { "top byte of a 64-bit length ends at the tenth byte",
          { { 0x82, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 }, { 0x00 } },
          false,
          "",
          { 0x88, 0x02, 0x03, 0xF1 },
          10 },
        { "oversize frame after a good one",
          { concat ({ after, { 0x81, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01 } }) },
          false,
          "After",
          { 0x88, 0x02, 0x03, 0xF1 },
          10 },
    };

    // Each case starts from a fresh bridge and connection, so no kept bytes or session name carry
    // over between cases.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        BridgeServer bridge;
        LoopbackPair pair;
        ASSERT_TRUE (pair.isOpen());
        pair.makeServerNonBlocking();

        // Every piece but the last must leave the session open and stay whole in the buffer, since
        // none of them completes a frame.
        for (std::size_t i = 0; i + 1 < c.pieces.size(); ++i)
        {
            EXPECT_TRUE (pair.deliverAndPump (bridge, c.pieces[i]));
            EXPECT_EQ (BridgeServerProbe::rxBuffer (bridge).size(), c.pieces[i].size());
        }

        // The last delivery's result is compared either way; a close or an oversize length gives
        // false.
        EXPECT_EQ (pair.deliverAndPump (bridge, c.pieces.back()), c.result);
        EXPECT_EQ (bridge.getSessionName(), c.song);
        EXPECT_EQ (BridgeServerProbe::rxBuffer (bridge).size(), c.leftInBuffer);

        if (!c.reply.empty())
            EXPECT_EQ (pair.clientReceives (c.reply.size()), c.reply);

        // No byte beyond the expected reply may reach the client.
        EXPECT_FALSE (pair.clientHasData (20));
    }
}

TEST (ClientFrames, LargestPingIsBufferedWithinBoundsAndAnswered)
{
    BridgeServer bridge;
    LoopbackPair pair;
    ASSERT_TRUE (pair.isOpen());
    pair.makeServerNonBlocking();

    // 65536 is the largest length the table above accepts. It takes the 64-bit form: 2 header
    // bytes + 8 length bytes + 4 key bytes = 14, so the frame is 14 + 65536 bytes.
    const auto payload = pattern (65536);
    const auto frame = makeClientFrame (0x89, payload, true);
    ASSERT_EQ (frame.size(), 14u + 65536u);

    // 65550 bytes in 4000-byte pieces: 17 deliveries, the last one 1550 bytes.
    for (std::size_t from = 0; from < frame.size(); from += 4000)
    {
        const auto to = std::min (frame.size(), from + 4000);
        ASSERT_TRUE (pair.deliverAndPump (bridge, slice (frame, from, to)));

        // Between calls at most the start of one frame is kept.
        EXPECT_LT (BridgeServerProbe::rxBuffer (bridge).size(), 14u + 65536u);

        // Until the last piece, everything sent so far is still held, since no frame is complete
        // yet.
        if (to < frame.size())
            EXPECT_EQ (BridgeServerProbe::rxBuffer (bridge).size(), to);
    }

    EXPECT_TRUE (BridgeServerProbe::rxBuffer (bridge).empty());

    // The pong goes back unmasked, in the same 64-bit length form, with the ping's payload.
    const Bytes header{ 0x8A, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00 };
    EXPECT_EQ (pair.clientReceives (header.size() + payload.size()), concat ({ header, payload }));
}

TEST (ClientFrames, SessionEndsWhenTheReadGivesNothing)
{
    struct Case
    {
        const char* name;
        SocketPreparer prepare;
        std::size_t keptByFirstCall = 0; // when set, a first call reads these bytes and goes on
    };

    // Even an open connection with nothing waiting must end the session when pumped, which is why
    // deliverAndPump waits until the socket is readable before it pumps.
    const std::vector<Case> cases{
        { "nothing has arrived",
          [] (LoopbackPair& pair, juce::StreamingSocket&) -> juce::StreamingSocket& { return *pair.server; } },
        { "peer closed",
          [] (LoopbackPair& pair, juce::StreamingSocket&) -> juce::StreamingSocket&
          {
              pair.client.close();
              // Waits for the close to arrive, so the read meets an end of stream and not just an
              // empty socket.
              EXPECT_EQ (pair.server->waitUntilReady (true, 2000), 1);
              return *pair.server;
          } },
        { "peer closed after a partial frame",
          [] (LoopbackPair& pair, juce::StreamingSocket&) -> juce::StreamingSocket&
          {
              pair.clientSends ({ 0x81 });
              pair.client.close();
              // The short pause lets both the header byte and the close reach the server before
              // the pumps.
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

        // The first pump takes the single header byte and keeps it; the second then meets the
        // closed peer.
        if (c.keptByFirstCall > 0)
        {
            EXPECT_TRUE (BridgeServerProbe::pump (bridge, socket));
            EXPECT_EQ (BridgeServerProbe::rxBuffer (bridge).size(), c.keptByFirstCall);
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
    ASSERT_TRUE (pair.clientSends (concat ({ makeClientFrame (0x89, pattern (125), true), after })));
    ASSERT_TRUE (jamServerSends (pair));

    // The pump reads the ping, cannot send its pong, and ends the session before it handles the
    // text frame behind it.
    EXPECT_FALSE (BridgeServerProbe::pump (bridge, *pair.server));

    // The ping is consumed; the text behind it is never handled.
    EXPECT_EQ (BridgeServerProbe::rxBuffer (bridge).size(), after.size());
    EXPECT_EQ (bridge.getSessionName(), "");
}
