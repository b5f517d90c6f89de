#include "bridge/Framing.h"
#include "bridge/BridgeServer.h"
#include "bridge/Utf8Text.h"

#include <vector>

namespace
{
constexpr int readSize = 4096;
constexpr std::uint64_t maxPayload = 65536;
// Room for the head of one whole frame (masked 64-bit form) plus one read.
constexpr std::size_t maxBuffered = 14 + maxPayload + readSize;
} // namespace

bool sendFrame (juce::StreamingSocket& socket, int opcode, const void* data, std::uint64_t length)
{
    std::uint8_t header[10];
    int headerSize = 0;

    header[headerSize++] = static_cast<std::uint8_t> (0x80 | (opcode & 0x0F));

    if (length < 126)
    {
        header[headerSize++] = static_cast<std::uint8_t> (length);
    }
    else if (length < 65536)
    {
        header[headerSize++] = 126;
        header[headerSize++] = static_cast<std::uint8_t> (length >> 8);
        header[headerSize++] = static_cast<std::uint8_t> (length);
    }
    else
    {
        header[headerSize++] = 127;

        for (int shift = 56; shift >= 0; shift -= 8)
            header[headerSize++] = static_cast<std::uint8_t> (length >> shift);
    }

    if (!writeAll (socket, header, headerSize))
        return false;

    if (length == 0)
        return true;

    return writeAll (socket, data, static_cast<int> (length));
}

void sendCloseFrame (juce::StreamingSocket& socket, int code)
{
    std::uint8_t frame[4] = { 0x80 | closeFrame, 0, 0, 0 };
    int size = 2;

    if (code >= 0)
    {
        frame[1] = 2;
        frame[2] = static_cast<std::uint8_t> (code >> 8);
        frame[3] = static_cast<std::uint8_t> (code);
        size = 4;
    }

    // Never waits: a peer that cannot take four bytes now gets none.
    socket.write (frame, size);
}

bool BridgeServer::pumpClientInput (juce::StreamingSocket& client)
{
    std::uint8_t chunk[readSize];
    const auto numRead = client.read (chunk, readSize, false);

    if (numRead <= 0)
        return false;

    // One allocation for the life of the server instead of growth by doubling.
    if (rxBuffer.capacity() < maxBuffered)
        rxBuffer.reserve (maxBuffered);

    rxBuffer.insert (rxBuffer.end(), chunk, chunk + numRead);

    for (;;)
    {
        const auto available = rxBuffer.size();

        if (available < 2)
            return true;

        const auto* head = rxBuffer.data();
        const auto opcode = head[0] & 0x0F;
        const auto masked = (head[1] & 0x80) != 0;
        const auto shortLength = static_cast<std::uint8_t> (head[1] & 0x7F);

        std::uint64_t length = shortLength;
        std::size_t baseHeader = 2;

        if (shortLength == 126)
        {
            if (available < 4)
                return true;

            length = (static_cast<std::uint64_t> (head[2]) << 8) | head[3];
            baseHeader = 4;
        }
        else if (shortLength == 127)
        {
            if (available < 10)
                return true;

            length = 0;

            for (std::size_t i = 2; i < 10; ++i)
                length = (length << 8) | head[i];

            baseHeader = 10;
        }

        // Decided before the rest arrives, so a huge announcement never makes us buffer it.
        if (length > maxPayload)
        {
            sendCloseFrame (client, closeTooBig);
            return false;
        }

        const auto headerSize = baseHeader + (masked ? 4 : 0);
        const auto frameSize = headerSize + static_cast<std::size_t> (length);

        if (available < frameSize)
            return true;

        std::vector<std::uint8_t> payload (head + headerSize, head + frameSize);

        if (masked)
        {
            const auto* key = head + baseHeader;

            for (std::size_t i = 0; i < payload.size(); ++i)
                payload[i] ^= key[i & 3];
        }

        rxBuffer.erase (rxBuffer.begin(), rxBuffer.begin() + static_cast<std::ptrdiff_t> (frameSize));

        switch (opcode)
        {
            case closeFrame:
                // The peer's status code goes back as it came; its reason does not.
                sendCloseFrame (client, payload.size() >= 2 ? (payload[0] << 8) | payload[1] : noCloseCode);
                return false;

            case pingFrame:
                if (!sendFrame (client, pongFrame, payload.data(), payload.size()))
                    return false;
                break;

            case textFrame:
                handleTextMessage (textFromPeerBytes (payload.data(), payload.size()));
                break;

            default:
                // Continuations, binary, pongs and reserved opcodes carry nothing for us.
                break;
        }
    }
}
