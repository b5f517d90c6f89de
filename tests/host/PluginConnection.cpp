/*
 * Finds which of the plug-in's five loopback ports is unheld and connects a WsTestClient to a
 * port, retrying briefly.
 */
#include "PluginConnection.h"

#include "Deadline.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <thread>

int firstFreePluginPort()
{
    for (int port = 47231; port <= 47235; ++port)
    {
        juce::StreamingSocket probe;

        if (probe.createListener (port, "127.0.0.1"))
            return port;
    }

    return 0;
}

std::unique_ptr<WsTestClient> connectToPlugin (int port)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (3);

    // Tries every 10 ms for up to 3 s, dropping each failed client before the next attempt.
    do
    {
        auto client = std::make_unique<WsTestClient> (port);

        if (client->isConnected() && client->upgrade())
            return client;

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    } while (msLeft (deadline) > 0);

    return nullptr;
}
