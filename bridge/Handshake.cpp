/*
 * Collects a client's HTTP request head in a capped buffer and answers it: makeAnswer reads Origin
 * and Sec-WebSocket-Key from the head's lines and chooses a CORS preflight reply for OPTIONS, a
 * 403 for a missing key or unlisted origin, or a 101 upgrade whose accept value is the Base64
 * SHA-1 of the key and the fixed GUID. A takeover marker in the request line flags the upgrade as
 * a takeover.
 */
#include "bridge/Handshake.h"

#include "bridge/Sha1.h"
#include "bridge/Utf8Text.h"

#include <algorithm>

namespace
{
const char* const headEnd = "\r\n\r\n";
const char* const takeoverMarker = "takeover=1";
// The GUID the WebSocket handshake appends to every key before hashing.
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

juce::String makePreflightAnswer (const juce::String& origin, bool originAccepted)
{
    juce::String answer ("HTTP/1.1 204 No Content\r\n");

    // An unlisted origin gets a bare 204 without allow headers, which a browser reads as a
    // refusal.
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

bool HandshakeRequest::append (const void* data, std::size_t numBytes)
{
    if (complete)
        return true;

    // Bytes past maxBufferedBytes are dropped, so room never goes below zero and the buffer never
    // grows past the cap.
    const auto room = maxBufferedBytes - requestBuffer.getSize();
    requestBuffer.append (data, std::min (numBytes, room));

    // The text is made again from the whole buffer, so a head end split across
    // reads is found, and a zero byte hides what follows it in every read.
    complete = requestBuffer.getSize() > maxRequestBytes || toRequestText (requestBuffer).contains (headEnd);
    // Also complete once more than maxRequestBytes have arrived without a head end; later appends
    // then return true at once.
    return complete;
}

HandshakeAnswer HandshakeRequest::makeAnswer() const
{
    const auto text = toRequestText (requestBuffer);
    const auto headEndIndex = text.indexOf (headEnd);
    // Without a head end, after an overlong request, the whole text is read as the head.
    const auto head = headEndIndex >= 0 ? text.substring (0, headEndIndex) : text;
    const auto lines = juce::StringArray::fromLines (head);
    const auto requestLine = lines.isEmpty() ? juce::String() : lines[0];

    const auto origin = getHeaderValue (lines, "Origin");
    const auto key = getHeaderValue (lines, "Sec-WebSocket-Key");
    const auto originAccepted = isAllowedOrigin (origin);

    // Tested before the key, so a preflight, which carries none, is never refused with 403.
    if (requestLine.startsWith ("OPTIONS"))
        return { AnswerKind::preflight, false, makePreflightAnswer (origin, originAccepted) };

    if (key.isEmpty() || !originAccepted)
        return { AnswerKind::refusal, false, makeRefusal() };

    return { AnswerKind::upgrade, requestLine.contains (takeoverMarker), makeUpgradeAnswer (key) };
}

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
