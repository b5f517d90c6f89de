#include "bridge/BridgeServer.h"
#include "bridge/SocketFlags.h"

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

namespace
{
// Written by a test program's main thread before any bridge starts (seq-cst), read by
// bridge threads as they bind; the product never writes them.
std::atomic<int> rangeFirst{ BridgeServer::firstPort };
std::atomic<int> rangeLast{ BridgeServer::lastPort };
} // namespace

BridgeServer::PortRange BridgeServer::getPortRange() noexcept { return { rangeFirst.load(), rangeLast.load() }; }

void BridgeServer::setPortRangeForTests (PortRange range) noexcept
{
    rangeFirst.store (range.first);
    rangeLast.store (range.last);
}

BridgeServer::BridgeServer() : juce::Thread ("Quorvane bridge", threadStackBytes) {}

BridgeServer::~BridgeServer() { stop(); }

void BridgeServer::start()
{
    if (!isThreadRunning())
        startThread();
}

void BridgeServer::stop()
{
    signalThreadShouldExit();

    int port = 0;

    {
        const juce::ScopedLock sl (listenerLock);
        port = boundPort;
    }

    // A thread waiting on the listener wakes at a pending connection, sees the
    // stop request and closes the listener itself. A failed connection (no file
    // descriptor left, say) is tried again while the thread still runs; without
    // any, the thread's own periodic wake-up ends it.
    const auto startMs = millisecondClock();

    while (port > 0 && isThreadRunning() && elapsedSince (startMs) < (std::uint32_t) stopTimeoutMs)
    {
        // Like every socket of the bridge, kept from child processes the host starts.
        const KeptLoopbackConnection wake (port, 100);

        if (wake.isConnected())
            break;

        waitForThreadToExit (50);
    }

    stopThread (stopTimeoutMs);
}

juce::String BridgeServer::getSessionName() const
{
    const juce::ScopedLock sl (sessionLock);
    return sessionName;
}

//==============================================================================
// The audio thread's side: lock-free, allocation-free, no system calls.

void BridgeServer::pushAudio (const float* interleaved, int numFrames) noexcept
{
    if (clientConnected.load())
        audioQueue.push (interleaved, numFrames);
}

void BridgeServer::setTransport (
    bool isPlaying, double newBpm, double newPpq, int num, int den, double newBarStartPpq) noexcept
{
    playing.store (isPlaying, std::memory_order_relaxed);
    bpm.store (newBpm, std::memory_order_relaxed);
    ppq.store (newPpq, std::memory_order_relaxed);
    timeSigNumerator.store (num, std::memory_order_relaxed);
    timeSigDenominator.store (den, std::memory_order_relaxed);
    barStartPpq.store (newBarStartPpq, std::memory_order_relaxed);
    noteBlock();
}

void BridgeServer::noteBlock() noexcept { blockCount.fetch_add (1, std::memory_order_relaxed); }

//==============================================================================
// The queue's consumer side: bridge thread only.

void BridgeServer::emptyQueue() noexcept { audioQueue.empty(); }

int BridgeServer::getReadySamples() const noexcept { return audioQueue.getReadySamples(); }

void BridgeServer::readSamples (float* dest, int numSamples) noexcept { audioQueue.read (dest, numSamples); }
