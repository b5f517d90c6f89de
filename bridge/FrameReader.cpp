/*
 * Takes WebSocket frames off the front of a byte buffer: append adds each read's bytes to the end,
 * and next decodes the length, refuses an oversized one from the header alone, unmasks the payload
 * and erases the frame's bytes.
 */
#include "bridge/FrameReader.h"

void FrameReader::append (const std::uint8_t* data, std::size_t numBytes)
{
    jassert (numBytes <= readSize);

    // One allocation for the reader's life instead of growth by doubling.
    if (rxBuffer.capacity() < maxBuffered)
        rxBuffer.reserve (maxBuffered);

    rxBuffer.insert (rxBuffer.end(), data, data + numBytes);
}

FrameReader::Status FrameReader::next (Frame& frame)
{
    const auto available = rxBuffer.size();

    if (available < 2)
        return Status::needMore;

    const auto* head = rxBuffer.data();
    // Bit 7 of byte 1 is the mask flag; the low seven bits are the length itself, or 126 or 127
    // for the longer forms.
    const auto masked = (head[1] & 0x80) != 0;
    const auto shortLength = static_cast<std::uint8_t> (head[1] & 0x7F);

    std::uint64_t length = shortLength;
    std::size_t baseHeader = 2;

    if (shortLength == 126)
    {
        if (available < 4)
            return Status::needMore;

        // Big-endian: bytes 0x01 0x2C give 300.
        length = (static_cast<std::uint64_t> (head[2]) << 8) | head[3];
        baseHeader = 4;
    }
    else if (shortLength == 127)
    {
        if (available < 10)
            return Status::needMore;

        length = 0;

        for (std::size_t i = 2; i < 10; ++i)
            length = (length << 8) | head[i];

        baseHeader = 10;
    }

    // Decided before the rest arrives, so a huge announcement never makes us buffer it.
    if (length > maxPayload)
        return Status::tooLong;

    // A masked 300-byte frame has 4 + 4 header bytes, 308 bytes in all.
    const auto headerSize = baseHeader + (masked ? 4 : 0);
    const auto frameSize = headerSize + static_cast<std::size_t> (length);

    if (available < frameSize)
        return Status::needMore;

    frame.opcode = head[0] & 0x0F;
    frame.payload.assign (head + headerSize, head + frameSize);

    if (masked)
    {
        const auto* key = head + baseHeader;

        // i & 3 cycles through the key's four bytes.
        for (std::size_t i = 0; i < frame.payload.size(); ++i)
            frame.payload[i] ^= key[i & 3];
    }

    rxBuffer.erase (rxBuffer.begin(), rxBuffer.begin() + static_cast<std::ptrdiff_t> (frameSize));
    return Status::frame;
}
