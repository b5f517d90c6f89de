#pragma once

#include "bridge/BridgeServer.h"

// Test access to the bridge's private state; the bridge names this struct its friend.
struct BridgeServerProbe
{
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

    static const juce::AbstractFifo& fifo (const BridgeServer& b) { return b.fifo; }
    static juce::StreamingSocket& listener (BridgeServer& b) { return b.listener; }
    static void setSessionName (BridgeServer& b, const juce::String& name)
    {
        const juce::ScopedLock sl (b.sessionLock);
        b.sessionName = name;
    }

    // Drains everything ready into a vector, as the session's consumer would.
    static std::vector<float> drain (BridgeServer& b)
    {
        std::vector<float> out ((size_t) b.getReadySamples());
        b.readSamples (out.data(), (int) out.size());
        return out;
    }
};
