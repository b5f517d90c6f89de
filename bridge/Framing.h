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

// What the bridge sends: frames that are unmasked and final, in the shortest length
// form. Stateless functions; each touches nothing but the socket it is given.

// Frame bytes small enough to build without the heap: a header, or a whole Close.
struct FrameBytes
{
    static constexpr int capacity = 10;

    std::uint8_t data[capacity]{};
    int size = 0;
};

// The header of a frame: byte 0 is FIN and the opcode's low four bits, then the length.
FrameBytes makeFrameHeader (int opcode, std::uint64_t length) noexcept;

// Sends one frame, header then payload; true only when both were handed to the
// system whole. data may be null when length is 0.
bool sendFrame (juce::StreamingSocket& socket, int opcode, const void* data, std::uint64_t length);

// A text frame of the text's UTF-8 bytes, without terminator.
bool sendTextFrame (juce::StreamingSocket& socket, const juce::String& text);

// Close status codes the bridge sends.
enum CloseCode : int
{
    noCloseCode = -1,          // a Close with an empty payload
    closeNormal = 1000,        // the session was taken over
    closeGoingAway = 1001,     // the plug-in is going away
    closeProtocolError = 1002, // a client's Close whose code no endpoint may send
    closeTooBig = 1009,        // a client frame was longer than the bridge reads
};

// True for a status code an endpoint may put in a Close: 1000 to 1014 but for the
// reserved 1004, 1005 and 1006, and the registered and private 3000 to 4999.
bool mayBeSentInClose (int code) noexcept;

// The code that answers a client's Close payload: its own code when that may be
// sent, noCloseCode for an empty payload, and closeProtocolError otherwise.
int closeReplyCode (const std::uint8_t* payload, std::size_t size) noexcept;

// A whole Close frame: the code as its payload, or no payload for noCloseCode.
FrameBytes makeCloseFrame (int code) noexcept;

// Best effort: one send of a whole Close frame on a non-blocking socket, whose
// result nobody looks at. The caller closes the connection right after. Only ever
// after sends that all went whole: behind half a frame, the peer would read the
// Close as that frame's bytes.
void sendCloseFrame (juce::StreamingSocket& socket, int code);
