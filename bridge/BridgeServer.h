#pragma once

#include "bridge/AudioQueue.h"
#include "bridge/FrameReader.h"
#include "bridge/TransportPacer.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// Connection state as published in BridgeServer::state.
enum BridgeState : int
{
    idle = 0,       // no port bound yet; never stored again once left
    listening = 1,  // bound, no client in session
    connected = 2,  // a WebSocket client is in session
    noFreePort = 3, // none of the five ports could be bound; the thread has ended
};

// Hands every byte to the socket or returns false at the first send that takes
// nothing. Never waits: client sockets are non-blocking once the handshake has read.
bool writeAll (juce::StreamingSocket& socket, const void* data, int numBytes);

/*  The plug-in's loopback server and the meeting point of four threads.

    Threading contract:
    - host thread: construction, start(), stop(), destruction; writes hostName
      (before start) and sampleRate.
    - audio thread: pushAudio() and setTransport() only; both are lock-free,
      allocation-free and never call the system. It reads clientConnected.
    - bridge thread ("Quorvane bridge"): run() and everything below it; the only
      consumer of the audio queue and the only writer of state, clientConnected,
      sharing and sessionName.
    - message thread: reads state and sharing, and calls getSessionName().
    sessionLock, held only to replace or copy sessionName, is the only lock the
    message thread takes; listenerLock is held only around binding, closing and
    reading the bound port. The audio thread takes neither.
*/
class BridgeServer final : public juce::Thread
{
public:
    static constexpr int firstPort = 47231;
    static constexpr int lastPort = 47235;

    // The ports a bridge tries in turn, lowest first: firstPort to lastPort unless
    // a test program has moved them. Any thread.
    struct PortRange
    {
        int first;
        int last;
    };
    static PortRange getPortRange() noexcept;
    // Test programs only, before their first bridge starts: their bridges then stay
    // off the ports that a plug-in open in a DAW on the same machine may hold.
    static void setPortRangeForTests (PortRange range) noexcept;
    static constexpr int queueCapacity = 384000;
    // What a Windows host gives its threads, set on every platform so that a path that
    // recurses too deep fails in the tests here as it would fail there.
    static constexpr size_t threadStackBytes = 1 << 20;
    static constexpr int stopTimeoutMs = 2000;
    // How long a connection may take to send its HTTP request: in the accept loop,
    // and for a newcomer while a session streams, which waits for it meanwhile.
    static constexpr std::uint32_t requestTimeLimitMs = 2000;
    static constexpr std::uint32_t newcomerTimeLimitMs = 200;

    BridgeServer();
    ~BridgeServer() override;

    // Host thread.
    void start();
    void stop();

    // Audio thread: queues a whole block of interleaved stereo floats, or drops it
    // whole when no client is in session or the queue lacks room.
    void pushAudio (const float* interleaved, int numFrames) noexcept;
    // Audio thread: six relaxed stores, not published as one set; counts as a block.
    void setTransport (bool isPlaying, double newBpm, double newPpq, int num, int den, double newBarStartPpq) noexcept;
    // Audio thread: a block that brought no transport.
    void noteBlock() noexcept;

    // Message thread: a copy of the last song name, taken under sessionLock.
    juce::String getSessionName() const;

    // Consumer side of the queue; bridge thread only.
    void emptyQueue() noexcept;
    int getReadySamples() const noexcept;
    void readSamples (float* dest, int numSamples) noexcept;

    // Written by the host thread before start(); read by the bridge thread only.
    juce::String hostName;
    // Written by the bridge thread (seq-cst); read by the editor on every repaint.
    std::atomic<int> state{ idle };
    // Written by the host thread when preparing (seq-cst); read by the bridge thread.
    std::atomic<double> sampleRate{ 48000.0 };
    // Written by the bridge thread (seq-cst) around each session; read by the audio thread.
    std::atomic<bool> clientConnected{ false };
    // Written by the bridge thread (seq-cst) from "status"; read by the editor.
    std::atomic<bool> sharing{ false };

private:
    //==============================================================================
    // juce::Thread
    void run() override;

    friend struct BridgeServerProbe; // tests reach the private state through this

    // Bridge thread only, below run().
    std::unique_ptr<juce::StreamingSocket> serveClient (juce::StreamingSocket& client);
    bool
    performHandshake (juce::StreamingSocket& client, bool& takeover, std::uint32_t timeLimitMs = requestTimeLimitMs);
    bool pumpClientInput (juce::StreamingSocket& client);
    juce::String makeHelloMessage (bool busy) const;
    juce::String makeTransportMessage (bool force);
    // Hands the pacer the host's block count as of now; true when it has moved.
    bool observeBlocks();
    void handleTextMessage (const juce::String& text);

    // The clock of every time limit of the bridge: the handshake's, the transport
    // rate limit's and stop()'s. A seam so tests can set the time; set before
    // start() and never again, so both the host thread and the bridge thread read it.
    std::uint32_t (*millisecondClock)() = &juce::Time::getMillisecondCounter;

    // Milliseconds since a reading of millisecondClock; an unsigned difference, so
    // correct across the 32-bit counter's wrap to 0.
    std::uint32_t elapsedSince (std::uint32_t startMs) const noexcept { return millisecondClock() - startMs; }

    // Bound, waited on, accepted on and closed by the bridge thread alone. stop()
    // wakes a thread blocked on it with a loopback connection of its own instead
    // of closing it: the framework's close, racing a wait that has just begun on
    // another thread, can leave that wait on no socket at all, for ever.
    juce::StreamingSocket listener;

    // The port the listener is bound to, or 0: written by the bridge thread as it
    // binds and closes, read by stop(), both under listenerLock, so that a stop
    // either finds the port to wake or is seen by the thread before it binds.
    juce::CriticalSection listenerLock;
    int boundPort = 0;

    // Bridge thread only: the rate last announced to the client. Also what "hello"
    // says while the host's rate is not a usable number.
    double sentSampleRate = 48000.0;

    // The audio thread is its producer (pushAudio), the bridge thread its consumer.
    AudioQueue audioQueue{ queueCapacity };

    // Audio thread stores (relaxed), bridge thread loads; a message may mix blocks.
    std::atomic<bool> playing{ false };
    std::atomic<double> bpm{ 0.0 };
    std::atomic<double> ppq{ 0.0 };
    std::atomic<double> barStartPpq{ 0.0 };
    std::atomic<int> timeSigNumerator{ 4 };
    std::atomic<int> timeSigDenominator{ 4 };

    // Blocks the host has run: the audio thread adds (relaxed), the bridge thread
    // loads; a count standing still means the host has stopped calling.
    std::atomic<std::uint32_t> blockCount{ 0 };

    // Bridge thread only: the transport rate limit and the block count last seen,
    // looked at in sessions and between them.
    TransportPacer transportPacer;

    // Bridge thread only: the client's frames, out of what each read brought;
    // emptied at the start of every session.
    FrameReader clientFrames;

    // Guards sessionName and nothing else.
    juce::CriticalSection sessionLock;
    // Written by the bridge thread, copied by the message thread, both under sessionLock.
    juce::String sessionName;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BridgeServer)
};
