#include "FuzzCheck.h"

#include "bridge/Handshake.h"
#include "bridge/Sha1.h"
#include "bridge/Utf8Text.h"

#include <algorithm>
#include <string>

// Fuzz bytes as an HTTP request that arrives in pieces, read and answered by the
// bridge's request reader. The first byte picks the size of the first pieces, from
// one byte to one whole read, so that heads ending across reads get fuzzed too.

namespace
{
// Pieces of the chosen size; whatever is left then comes in one last piece.
constexpr int maxSizedPieces = 16;

bool startsWith (const std::string& text, const char* prefix) { return text.rfind (prefix, 0) == 0; }

bool endsWith (const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare (text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The accept value the key of what the reader holds must get, worked out here from
// the bytes, so that the answer's value is checked against the request's key.
std::string expectedAcceptValue (const std::string& request)
{
    const auto text = textFromPeerBytes (request.data(), request.size());
    const auto headEnd = text.indexOf ("\r\n\r\n");
    const auto lines = juce::StringArray::fromLines (headEnd >= 0 ? text.substring (0, headEnd) : text);
    const auto key = getHeaderValue (lines, "Sec-WebSocket-Key");
    const auto digest = sha1 (key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    return juce::Base64::toBase64 (digest.getData(), digest.getSize()).toStdString();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;

    const auto pieceSize = 1 + (size_t) data[0] * (HandshakeRequest::readBlockBytes - 1) / 255;
    data += 1;
    size -= 1;

    HandshakeRequest request;
    std::string kept; // what the reader should hold: nothing after completion, nothing past its bound

    for (size_t offset = 0, piece = 0; offset < size; ++piece)
    {
        const auto count = piece < maxSizedPieces ? std::min (pieceSize, size - offset) : size - offset;
        const auto wasComplete = request.isComplete();
        const auto complete = request.append (data + offset, count);

        if (!wasComplete)
            kept.append ((const char*) data + offset,
                         std::min (count, HandshakeRequest::maxBufferedBytes - kept.size()));

        if (complete != request.isComplete() || (wasComplete && !complete))
            fuzzCheckFailed ("completion reported wrongly, or lost");

        if (request.getNumBytes() > HandshakeRequest::maxBufferedBytes)
            fuzzCheckFailed ("request buffer past its bound");

        if (!complete && request.getNumBytes() > HandshakeRequest::maxRequestBytes)
            fuzzCheckFailed ("a request past 8192 bytes not complete");

        if (request.getNumBytes() != kept.size())
            fuzzCheckFailed ("the reader kept other bytes than those read before completion");

        offset += count;
    }

    // Complete or not (the time limit answers what has arrived), the answer is
    // exactly one of the three, and only an upgrade takes over.
    const auto answer = request.makeAnswer();
    const auto text = answer.text.toStdString();

    if (!endsWith (text, "\r\n\r\n") || (answer.takeover && answer.kind != AnswerKind::upgrade))
        fuzzCheckFailed ("answer not ended, or a takeover without an upgrade");

    switch (answer.kind)
    {
        case AnswerKind::upgrade:
            if (text != "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: " +
                            expectedAcceptValue (kept) + "\r\n\r\n")
                fuzzCheckFailed ("upgrade answer without the key's accept value");
            break;

        case AnswerKind::preflight:
            if (!startsWith (text, "HTTP/1.1 204 No Content\r\n") ||
                !endsWith (text, "Content-Length: 0\r\nConnection: close\r\n\r\n"))
                fuzzCheckFailed ("preflight answer of another form");
            break;

        case AnswerKind::refusal:
            if (text != "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                fuzzCheckFailed ("refusal of another form");
            break;

        default:
            fuzzCheckFailed ("answer of no known kind");
    }

    return 0;
}
