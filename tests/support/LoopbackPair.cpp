/*
 * Sets up one real loopback TCP connection and hands tests both ends of it. The constructor takes
 * a port the system picks and retries while that port falls among the bridges' ports. It connects
 * `client` to that port and keeps the accepted socket as `server`; the listener ends with each
 * attempt. The other methods read, write, half-close or reset one end and watch what reaches the
 * other, each bounded by a time limit or a pass count.
 */
#include "LoopbackPair.h"

#include "bridge/BridgeServer.h"

#include <chrono>
#include <sys/socket.h>

namespace
{
// True for a port in the product's fixed range or in the range bridges use now, which tests may
// have moved; both are avoided.
bool isBridgePort (int port)
{
    const auto ports = BridgeServer::getPortRange();
    return (port >= BridgeServer::firstPort && port <= BridgeServer::lastPort) ||
           (port >= ports.first && port <= ports.last);
}
} // namespace

LoopbackPair::LoopbackPair()
{
    // The system picks a free port; a bridge's ports are left to the bridges.
    for (int attempt = 0; attempt < 20 && server == nullptr; ++attempt)
    {
        juce::StreamingSocket listener;

        if (!listener.createListener (0, "127.0.0.1"))
            continue;

        const auto port = listener.getBoundPort();

        if (port <= 0 || isBridgePort (port))
            continue;

        // Waited for first, so that a lost connection never blocks the accept.
        if (!client.connect ("127.0.0.1", port, 2000) || listener.waitUntilReady (true, 1000) != 1)
        {
            client.close();
            continue;
        }

        // Reached only once a connection is pending, so this accept returns at once; if all 20
        // attempts fail, server stays null and isOpen() reports false.
        server.reset (listener.waitForNextConnection());
    }
}

void LoopbackPair::makeServerNonBlocking()
{
    char scratch[1];
    // A zero-byte read with blocking off switches the socket to non-blocking mode without taking
    // any data.
    server->read (scratch, 0, false);
}

bool LoopbackPair::clientSends (const void* data, std::size_t numBytes)
{
    return writeAll (client, data, static_cast<int> (numBytes));
}

std::string LoopbackPair::clientReceivesText (std::size_t count, int timeoutMs)
{
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (received.size() < count && std::chrono::steady_clock::now() < deadline)
    {
        const auto ready = client.waitUntilReady (true, 20);

        if (ready < 0)
            break;

        if (ready == 0)
            continue;

        char block[4096];
        // With count 10000, the reads take 4096, 4096 and then 1808 bytes; with npos, as
        // receiveUntilClosed passes, the block size always wins.
        const auto wanted = std::min (count - received.size(), sizeof (block));
        const auto numRead = client.read (block, static_cast<int> (wanted), false);

        if (numRead <= 0)
            break;

        received.append (block, static_cast<std::size_t> (numRead));
    }

    return received;
}

Bytes LoopbackPair::clientReceives (std::size_t count, int timeoutMs)
{
    const auto text = clientReceivesText (count, timeoutMs);
    return Bytes (text.begin(), text.end());
}

bool LoopbackPair::clientHasData (int waitMs) { return client.waitUntilReady (true, waitMs) == 1; }

void LoopbackPair::shutDownClientWrites() { ::shutdown (client.getRawSocketHandle(), SHUT_WR); }

void LoopbackPair::resetFromClient()
{
    const linger abort{ 1, 0 };
    ::setsockopt (client.getRawSocketHandle(), SOL_SOCKET, SO_LINGER, &abort, sizeof (abort));
    client.close();
}

std::string LoopbackPair::drainServerSide (std::size_t count)
{
    std::string received;

    for (int pass = 0; pass < 50 && received.size() < count; ++pass)
    {
        if (server->waitUntilReady (true, 20) != 1)
            continue;

        char block[4096];
        const auto numRead = server->read (block, static_cast<int> (sizeof (block)), false);

        if (numRead <= 0)
            break;

        received.append (block, static_cast<std::size_t> (numRead));
    }

    return received;
}

std::string LoopbackPair::receiveUntilClosed (int timeoutMs)
{
    server->close();
    return clientReceivesText (std::string::npos, timeoutMs);
}

bool LoopbackPair::fillServerSendBuffer()
{
    const Bytes block (65536, 0x55);

    // Tries up to 4096 blocks of 64 KiB, 256 MiB in all. A write that takes nothing counts as a
    // full connection; false means it never filled.
    for (int i = 0; i < 4096; ++i)
        if (server->write (block.data(), static_cast<int> (block.size())) <= 0)
            return true;

    return false;
}
