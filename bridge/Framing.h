#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// Sends one unmasked, final WebSocket frame; true only when the header and the
// whole payload were handed to the system. Keeps no state.
bool sendFrame (juce::StreamingSocket& socket, int opcode, const void* data, std::uint64_t length);

// Close status codes the bridge sends.
enum CloseCode : int
{
    noCloseCode = -1,      // a Close with an empty payload
    closeNormal = 1000,    // the session was taken over
    closeGoingAway = 1001, // the plug-in is going away
    closeTooBig = 1009,    // a client frame was longer than the bridge reads
};

// Best effort: one send of a whole Close frame on a non-blocking socket, whose
// result nobody looks at. The caller closes the connection right after.
void sendCloseFrame (juce::StreamingSocket& socket, int code);
