#include "bridge/BridgeServer.h"

bool writeAll (juce::StreamingSocket& socket, const void* data, int numBytes)
{
    auto* bytes = static_cast<const char*> (data);

    while (numBytes > 0)
    {
        const auto sent = socket.write (bytes, numBytes);

        if (sent <= 0)
            return false;

        bytes += sent;
        numBytes -= sent;
    }

    return true;
}

BridgeServer::BridgeServer() : juce::Thread ("Quorvane bridge") { fifoBuffer.resize ((size_t) queueCapacity, 0.0f); }

BridgeServer::~BridgeServer() { stop(); }

void BridgeServer::start()
{
    if (!isThreadRunning())
        startThread();
}

void BridgeServer::stop()
{
    signalThreadShouldExit();

    {
        const juce::ScopedLock sl (listenerLock);
        listener.close();
    }

    stopThread (stopTimeoutMs);
}

juce::String BridgeServer::getSessionName() const
{
    const juce::ScopedLock sl (sessionLock);
    return sessionName;
}
