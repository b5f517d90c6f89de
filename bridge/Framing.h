#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// WebSocket opcodes, the low four bits of a frame's first byte. Unscoped so that
// they compare with the int read off the wire, where reserved values turn up too.
enum Opcode : int
{
    continuationFrame = 0x0,
    textFrame = 0x1,
    binaryFrame = 0x2,
    closeFrame = 0x8,
    pingFrame = 0x9,
    pongFrame = 0xA,
};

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
