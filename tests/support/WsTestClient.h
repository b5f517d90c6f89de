#pragma once

// Relative: the host tests build this client without the shared code's include paths.
#include "../../bridge/Framing.h"

#include <cstdint>
#include <optional>
#include <string>

/*  A deliberately low-level WebSocket client on a plain loopback socket, so that
    tests control every byte, the receive buffer and how the connection ends.

    Threading contract: one thread uses an instance at a time; nothing is shared.
    Every call that waits takes a time-out in milliseconds and never waits longer.
*/
class WsTestClient final
{
public:
    struct Frame
    {
        int opcode = 0;
        bool fin = true;
        std::string payload;
    };

    static constexpr const char* defaultOrigin = "http://localhost:5173";
    static constexpr const char* sampleKey = "dGhlIHNhbXBsZSBub25jZQ==";

    // Makes the socket and, unless told otherwise, connects it to 127.0.0.1:port.
    // A receive buffer above 0 is set before connecting.
    explicit WsTestClient (int port, int receiveBufferBytes = 0, bool connectNow = true);
    ~WsTestClient();

    // Connects a socket made without connecting; needs no new descriptor.
    bool connect();

    bool isConnected() const noexcept { return fd >= 0 && connectedOk; }
    int localPort() const;

    static std::string upgradeRequest (const std::string& target = "/",
                                       const std::string& origin = defaultOrigin,
                                       const std::string& key = sampleKey);

    bool sendBytes (const std::string& bytes, int timeoutMs = 2000);
    // Sends the request and reads the answer's head; true on "101 Switching Protocols".
    bool upgrade (const std::string& target = "/", int timeoutMs = 3000);
    // The answer's head up to and including the blank line, or what came before EOF.
    std::string readHttpHead (int timeoutMs);

    // A client frame: masked unless told otherwise.
    static std::string encodeFrame (int opcode, const std::string& payload, bool masked = true, bool fin = true);
    bool sendFrame (int opcode, const std::string& payload, bool masked = true, bool fin = true);
    bool sendTextFrame (const std::string& text) { return sendFrame (textFrame, text); }

    std::optional<Frame> readFrame (int timeoutMs);
    // The next text frame, skipping binary frames; nullopt on time-out or EOF.
    std::optional<std::string> readText (int timeoutMs);
    // The next text frame whose text contains the given fragment.
    std::optional<std::string> readTextContaining (const std::string& fragment, int timeoutMs);

    // Reads until the peer closes; false on time-out. Frames that arrive are counted.
    bool waitForEof (int timeoutMs);
    bool sawEof() const noexcept { return eof; }
    // Every complete frame handed out or skipped so far, by opcode.
    int framesSeen (int opcode) const noexcept { return opcode >= 0 && opcode < 16 ? opcodeCounts[opcode] : 0; }
    // The payload of the last close frame handed out or skipped, if one came.
    const std::optional<std::string>& lastClosePayload() const noexcept { return closePayload; }
    // A close frame's payload for a status code.
    static std::string closePayloadFor (int code) { return { (char) (code >> 8), (char) (code & 0xff) }; }
    // Bytes received and not yet parsed into frames.
    const std::string& pendingBytes() const noexcept { return rx; }
    // Pulls whatever has arrived within the time-out into the pending bytes.
    bool receiveSome (int timeoutMs);
    // True when at least one byte has arrived or the peer closed.
    bool hasIncoming (int timeoutMs);

    void shutdownWrite();
    // Closes with an RST instead of a FIN.
    void reset();
    void close();

private:
    std::optional<Frame> takeFrame();

    int fd = -1;
    int port = 0;
    bool connectedOk = false;
    bool eof = false;
    std::string rx;
    int opcodeCounts[16] = {};
    std::optional<std::string> closePayload;

    WsTestClient (const WsTestClient&) = delete;
    WsTestClient& operator= (const WsTestClient&) = delete;
};
