#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// The answers a connection's HTTP request can get.
enum class AnswerKind
{
    upgrade,   // "101 Switching Protocols": the connection becomes a WebSocket
    preflight, // "204 No Content" to a browser's OPTIONS request
    refusal,   // "403 Forbidden": no key, or an origin that is not accepted
};

// What a request gets; a plain value, copied to whichever thread sends it.
struct HandshakeAnswer
{
    AnswerKind kind;
    bool takeover;     // the request line asks to replace the client in session; upgrades only
    juce::String text; // the whole answer, sent as it is
};

/*  One connection's HTTP request, read in as many pieces as the socket gives, and
    the answer it gets. Bytes in, "need more" or complete out; then the answer,
    from whatever has arrived, so that a request cut short by the time limit is
    answered too. No socket and no clock: the caller reads and times.

    Threading contract: no shared state; each reader belongs to the one thread that
    appends to it (the bridge thread, one reader per connection).
*/
class HandshakeRequest final
{
public:
    // What the caller reads per pass; a request is never longer than one such read
    // past maxRequestBytes.
    static constexpr int readBlockBytes = 1024;
    // More than this ends the request even without the end of its head.
    static constexpr std::size_t maxRequestBytes = 8192;
    static constexpr std::size_t maxBufferedBytes = maxRequestBytes + (std::size_t) readBlockBytes;

    HandshakeRequest() = default;

    // Adds what was read. Once the request is complete, or past maxBufferedBytes,
    // further bytes are dropped: they belong to whatever follows on the connection.
    // Returns isComplete().
    bool append (const void* data, std::size_t numBytes);

    // The end of the head has arrived, or more than maxRequestBytes.
    bool isComplete() const noexcept { return complete; }
    std::size_t getNumBytes() const noexcept { return requestBuffer.getSize(); }

    // The answer to what has arrived so far, taken as the whole request.
    HandshakeAnswer makeAnswer() const;

private:
    // The owner's thread only: the HTTP request as read so far, never more than
    // maxBufferedBytes; a new reader for each connection.
    juce::MemoryBlock requestBuffer;
    bool complete = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HandshakeRequest)
};

// The origins a page may connect from: the web application's and local development.
bool isAllowedOrigin (const juce::String& origin);

// The trimmed value of the first header line whose name matches, or an empty string.
juce::String getHeaderValue (const juce::StringArray& lines, const juce::String& name);
