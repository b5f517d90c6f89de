#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

/*  One real TCP connection on 127.0.0.1, on a free port outside the bridges'
    ranges: `client` plays the web application, `server` is the bridge's end of
    an accepted connection, handed to the bridge's own code.

    Threading contract: owned by the test thread; a helper thread may drive the
    client side while the test thread runs bridge code on the server side.
*/
class LoopbackPair final
{
public:
    LoopbackPair();

    bool isOpen() const { return server != nullptr && client.isConnected(); }
    juce::StreamingSocket& serverSide() { return *server; }

    // The handshake leaves the bridge's end non-blocking with a read that must not wait.
    void makeServerNonBlocking();

    // Writes every byte from the client side; blocking, so keep pieces small.
    bool clientSends (const void* data, std::size_t numBytes);
    bool clientSends (const Bytes& bytes) { return clientSends (bytes.data(), bytes.size()); }
    bool clientSends (const std::string& bytes) { return clientSends (bytes.data(), bytes.size()); }

    // What reaches the client within the time limit, up to count bytes, or less at
    // the end of the connection.
    std::string clientReceivesText (std::size_t count, int timeoutMs);
    Bytes clientReceives (std::size_t count, int timeoutMs = 2000);

    // True when the client can read something within the wait.
    bool clientHasData (int waitMs);

    void shutDownClientWrites();
    // Ends the connection with a reset rather than an orderly close.
    void resetFromClient();

    // What the client sent that the server side has not read yet, up to count bytes.
    std::string drainServerSide (std::size_t count);

    // Closes the server side as the bridge does after a handshake, then collects
    // everything the client was sent.
    std::string receiveUntilClosed (int timeoutMs = 1000);

    // Non-blocking writes from the bridge's end until the connection takes no more.
    bool fillServerSendBuffer();

    juce::StreamingSocket client;
    std::unique_ptr<juce::StreamingSocket> server;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoopbackPair)
};
