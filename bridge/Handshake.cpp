#include "bridge/Handshake.h"
#include "bridge/Utf8Text.h"

#include "bridge/BridgeServer.h"
#include "bridge/Sha1.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

// The HTTP side of every accepted connection. It runs on the bridge thread only
// and shares nothing with other threads but the thread's stop request.

namespace
{
constexpr int readinessWaitMs = 100;
constexpr int readBlockBytes = 1024;
constexpr std::size_t maxRequestBytes = 8192; // more than this ends reading

const char* const headEnd = "\r\n\r\n";
const char* const takeoverMarker = "takeover=1";
const char* const websocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

const char* const allowedOrigins[] = {
    "https://quorvane.app",
    "https://quorvane.web.app",
    "https://quorvane.firebaseapp.com",
    "https://quorvane-dev.web.app",
    "https://quorvane-dev.firebaseapp.com",
};

juce::String toRequestText (const juce::MemoryBlock& request)
{
    return textFromPeerBytes (request.getData(), request.getSize());
}

bool sendHttpText (juce::StreamingSocket& socket, const juce::String& text)
{
    const auto numBytes = text.getNumBytesAsUTF8();

    if (numBytes > (std::size_t) std::numeric_limits<int>::max())
        return false;

    return writeAll (socket, text.toRawUTF8(), (int) numBytes);
}

juce::String makePreflightAnswer (const juce::String& origin, bool originAccepted)
{
    juce::String answer ("HTTP/1.1 204 No Content\r\n");

    if (originAccepted)
        answer << "Access-Control-Allow-Origin: " << origin << "\r\nAccess-Control-Allow-Private-Network: true\r\n"
               << "Access-Control-Allow-Methods: GET\r\nAccess-Control-Allow-Headers: *\r\n";

    answer << "Content-Length: 0\r\nConnection: close\r\n\r\n";
    return answer;
}

juce::String makeRefusal() { return "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"; }

juce::String makeAcceptValue (const juce::String& key)
{
    const auto digest = sha1 (key + websocketGuid);
    return juce::Base64::toBase64 (digest.getData(), digest.getSize());
}

juce::String makeUpgradeAnswer (const juce::String& key)
{
    return juce::String ("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n") +
           "Sec-WebSocket-Accept: " + makeAcceptValue (key) + "\r\n\r\n";
}
} // namespace

bool isAllowedOrigin (const juce::String& origin)
{
    for (const auto* allowed : allowedOrigins)
        if (origin == allowed)
            return true;

    // Local development servers, on any port.
    return origin.startsWith ("http://localhost:") || origin == "http://localhost" ||
           origin.startsWith ("http://127.0.0.1:");
}

juce::String getHeaderValue (const juce::StringArray& lines, const juce::String& name)
{
    const auto prefix = name + ":";

    for (const auto& line : lines)
        if (line.startsWithIgnoreCase (prefix))
            return line.fromFirstOccurrenceOf (":", false, false).trim();

    return {};
}

bool BridgeServer::performHandshake (juce::StreamingSocket& client, bool& takeover, std::uint32_t timeLimitMs)
{
    takeover = false;

    auto& request = requestBuffer;
    request.reset();
    const auto startMs = millisecondClock();

    for (;;)
    {
        // Looked at before every wait so that stop() never waits on a silent peer.
        if (threadShouldExit())
            return false;

        const auto elapsedMs = elapsedSince (startMs);

        if (elapsedMs >= timeLimitMs)
            break;

        // The last wait ends with the time limit, not up to a whole wait after it.
        const auto waitMs = (int) std::min ((std::uint32_t) readinessWaitMs, timeLimitMs - elapsedMs);
        const auto ready = client.waitUntilReady (true, waitMs);

        // A socket in error will not become readable: no answer can reach it either.
        if (ready < 0)
            return false;

        if (ready == 0)
            continue;

        char block[readBlockBytes];

        // Not blocking: this also leaves the connection non-blocking for good.
        const auto numRead = client.read (block, readBlockBytes, false);

        if (numRead <= 0 || numRead > readBlockBytes)
            return false;

        request.append (block, (std::size_t) numRead);

        if (request.getSize() > maxRequestBytes || toRequestText (request).contains (headEnd))
            break;
    }

    const auto text = toRequestText (request);
    const auto headEndIndex = text.indexOf (headEnd);
    const auto head = headEndIndex >= 0 ? text.substring (0, headEndIndex) : text;
    const auto lines = juce::StringArray::fromLines (head);
    const auto requestLine = lines.isEmpty() ? juce::String() : lines[0];

    const auto origin = getHeaderValue (lines, "Origin");
    const auto key = getHeaderValue (lines, "Sec-WebSocket-Key");
    const auto originAccepted = isAllowedOrigin (origin);

    if (requestLine.startsWith ("OPTIONS"))
    {
        sendHttpText (client, makePreflightAnswer (origin, originAccepted));
        return false;
    }

    if (key.isEmpty() || !originAccepted)
    {
        sendHttpText (client, makeRefusal());
        return false;
    }

    takeover = requestLine.contains (takeoverMarker);
    return sendHttpText (client, makeUpgradeAnswer (key));
}
