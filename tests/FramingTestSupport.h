#pragma once

#include "BridgeServerProbe.h"

#include <cstdint>
#include <memory>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

/*  A connected TCP pair on 127.0.0.1: `client` plays the web application and
    `server` the bridge's end of an accepted connection. Test thread only.
*/
class LoopbackPair final
{
public:
    LoopbackPair();

    bool isOpen() const { return server != nullptr && client.isConnected(); }

    // The handshake leaves the bridge's end non-blocking with a read that must not wait.
    void makeServerNonBlocking();

    // Writes every byte from the client side; blocking, so keep pieces small.
    bool clientSends (const Bytes& bytes);

    // Reads exactly n bytes on the client side within the time limit.
    Bytes clientReceives (std::size_t n, int timeoutMs = 2000);

    // True when the client can read something within the wait.
    bool clientHasData (int waitMs);

    // Waits until the bridge's end is readable, then pumps until the kernel has
    // nothing more for it. Returns the first false result, else true.
    bool deliverAndPump (BridgeServer& bridge, const Bytes& bytes);

    // Non-blocking writes from the bridge's end until the connection takes no more.
    bool fillServerSendBuffer();

    juce::StreamingSocket client;
    std::unique_ptr<juce::StreamingSocket> server;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoopbackPair)
};

// One client frame as RFC 6455 lays it out. lengthForm 0 picks the shortest
// form; 2 or 8 forces the 16-bit or 64-bit one.
Bytes makeClientFrame (std::uint8_t byte0, const Bytes& payload, bool masked, int lengthForm = 0);

Bytes textBytes (const char* text);
Bytes concat (std::initializer_list<Bytes> parts);
// Bytes [from, to) of bytes.
Bytes slice (const Bytes& bytes, std::size_t from, std::size_t to);
// n bytes that differ from their neighbours, so a shifted or lost byte shows.
Bytes pattern (std::size_t n);

// A client's "status" text naming the song, sharing on; and a frame of it.
Bytes statusJson (const char* song);
Bytes statusFrame (const char* song, bool masked = true, std::uint8_t byte0 = 0x81);
// A "status" text for the song "Zero", then a zero byte and more bytes after it.
Bytes statusWithZeroByte();
