#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <vector>

/*  Reads a client's WebSocket frames out of the bytes its connection delivers:
    whole frames come out unmasked, in order, one at a time. Nothing is
    reassembled and FIN and the reserved bits are not looked at, so every frame
    stands alone. No socket: the session reads, this only frames.

    Threading contract: no shared state; one thread at a time. The bridge's own
    reader is touched by the bridge thread alone.
*/
class FrameReader final
{
public:
    // The most one append may bring; the session reads no more at a time.
    static constexpr std::size_t readSize = 4096;
    // A longer payload is never buffered: the session ends on its announcement.
    static constexpr std::uint64_t maxPayload = 65536;
    // Room for the head of one whole frame (masked 64-bit form) plus one read.
    static constexpr std::size_t maxBuffered = 14 + maxPayload + readSize;

    FrameReader() = default;

    // Forgets what an earlier session left; the storage stays.
    void clear() noexcept { rxBuffer.clear(); }

    // Bytes as they were read, at most readSize at a time.
    void append (const std::uint8_t* data, std::size_t numBytes);

    enum class Status
    {
        frame,    // a whole frame was taken off the front
        needMore, // the front frame is not complete; nothing was taken
        tooLong,  // the front frame announces more than maxPayload; nothing was taken
    };

    struct Frame
    {
        int opcode = 0; // the low four bits of byte 0, reserved values too
        std::vector<std::uint8_t> payload;
    };

    // Takes the frame at the front into `frame`, unmasked, when it is complete.
    // A too long frame is recognised by its header alone, before its payload.
    Status next (Frame& frame);

    // Bytes received and not yet taken as frames.
    std::size_t getNumBuffered() const noexcept { return rxBuffer.size(); }

private:
    // Bytes received from the client not yet framed, in arrival order. Between two
    // appends it holds less than one whole frame; reserved once, for maxBuffered.
    std::vector<std::uint8_t> rxBuffer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FrameReader)
};
