#pragma once

#include "bridge/BridgeServer.h"

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

// Test access to the bridge's private state; the bridge names this struct its friend.
// Fields of the bridge thread are read only after a load of state has shown that
// the thread is done with them (its session has ended or it has stopped), or on a
// bridge whose thread never runs, where the test thread plays the bridge thread.
struct BridgeServerProbe
{
    //==============================================================================
    // The audio thread's side: transport fields and the queue.
    struct Transport
    {
        bool playing;
        double bpm, ppq, barStartPpq;
        int numerator, denominator;
    };

    static Transport transport (const BridgeServer& b)
    {
        return {
            b.playing.load(),           b.bpm.load(), b.ppq.load(), b.barStartPpq.load(), b.timeSigNumerator.load(),
            b.timeSigDenominator.load()
        };
    }

    static const AudioQueue& queue (const BridgeServer& b) { return b.audioQueue; }

    // Drains everything ready into a vector, as the session's consumer would.
    static std::vector<float> drain (BridgeServer& b)
    {
        std::vector<float> out ((size_t) b.getReadySamples());
        b.readSamples (out.data(), (int) out.size());
        return out;
    }

    //==============================================================================
    // The listener and the thread's state.
    static juce::StreamingSocket& listener (BridgeServer& b) { return b.listener; }

    // Buffer sizes the bridge thread keeps bounded.
    static size_t receivedBytes (const BridgeServer& b) { return b.clientFrames.getNumBuffered(); }

    static int port (const BridgeServer& b) { return b.listener.getBoundPort(); }

    static bool waitForState (const BridgeServer& b, BridgeState wanted, int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

        while (b.state.load() != wanted)
        {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        return true;
    }

    // Only the bridge thread writes the song name in the plug-in.
    static void setSessionName (BridgeServer& b, const juce::String& name)
    {
        const juce::ScopedLock sl (b.sessionLock);
        b.sessionName = name;
    }

    //==============================================================================
    // The session's protocol code, run on the test thread.
    static bool performHandshake (BridgeServer& b, juce::StreamingSocket& client, bool& takeover)
    {
        return b.performHandshake (client, takeover);
    }

    // With the shorter time limit a newcomer gets while a session streams.
    static bool performNewcomerHandshake (BridgeServer& b, juce::StreamingSocket& client, bool& takeover)
    {
        return b.performHandshake (client, takeover, BridgeServer::newcomerTimeLimitMs);
    }

    static bool pump (BridgeServer& b, juce::StreamingSocket& client) { return b.pumpClientInput (client); }

    // The message members, as the session calls them.
    static juce::String hello (const BridgeServer& b, bool busy) { return b.makeHelloMessage (busy); }
    static juce::String transportMessage (BridgeServer& b, bool force) { return b.makeTransportMessage (force); }
    static void handleText (BridgeServer& b, const juce::String& text) { b.handleTextMessage (text); }

    static void setClock (BridgeServer& b, std::uint32_t (*clock)()) { b.millisecondClock = clock; }
    static std::uint32_t lastTransportMs (const BridgeServer& b) { return b.transportPacer.getLastTransportMs(); }
    static double sentSampleRate (const BridgeServer& b) { return b.sentSampleRate; }
};
