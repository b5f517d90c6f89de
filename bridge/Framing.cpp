/*
 * Builds the bridge's outgoing WebSocket frames: makeFrameHeader picks the length form, sendFrame
 * writes header then payload through writeAll, and the Close helpers build a whole Close frame in
 * a FrameBytes and check a client's Close code before echoing it.
 */
#include "bridge/Framing.h"
#include "bridge/BridgeServer.h"

FrameBytes makeFrameHeader (int opcode, std::uint64_t length) noexcept
{
    FrameBytes header;

    // 0x80 is FIN; masking the opcode keeps a larger value out of the reserved bits.
    header.data[header.size++] = static_cast<std::uint8_t> (0x80 | (opcode & 0x0F));

    if (length < 126)
    {
        header.data[header.size++] = static_cast<std::uint8_t> (length);
    }
    else if (length < 65536)
    {
        // Length 300 gives 126, 0x01, 0x2C.
        header.data[header.size++] = 126;
        header.data[header.size++] = static_cast<std::uint8_t> (length >> 8);
        header.data[header.size++] = static_cast<std::uint8_t> (length);
    }
    else
    {
        // 127 and eight big-endian bytes: ten in all, the whole of FrameBytes::capacity.
        header.data[header.size++] = 127;

        for (int shift = 56; shift >= 0; shift -= 8)
            header.data[header.size++] = static_cast<std::uint8_t> (length >> shift);
    }

    return header;
}

bool sendFrame (juce::StreamingSocket& socket, int opcode, const void* data, std::uint64_t length)
{
    const auto header = makeFrameHeader (opcode, length);

    if (!writeAll (socket, header.data, header.size))
        return false;

    if (length == 0)
        return true;

    return writeAll (socket, data, static_cast<int> (length));
}

bool sendTextFrame (juce::StreamingSocket& socket, const juce::String& text)
{
    return sendFrame (socket, textFrame, text.toRawUTF8(), (std::uint64_t) text.getNumBytesAsUTF8());
}

FrameBytes makeCloseFrame (int code) noexcept
{
    FrameBytes frame;

    frame.data[frame.size++] = 0x80 | closeFrame;

    if (code < 0)
    {
        // A zero length byte: a Close with no payload.
        frame.data[frame.size++] = 0;
        return frame;
    }

    // Code 1001 gives length 2, then 0x03, 0xE9.
    frame.data[frame.size++] = 2;
    frame.data[frame.size++] = static_cast<std::uint8_t> (code >> 8);
    frame.data[frame.size++] = static_cast<std::uint8_t> (code);
    return frame;
}

bool mayBeSentInClose (int code) noexcept
{
    return (code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006) ||
           (code >= 3000 && code <= 4999);
}

int closeReplyCode (const std::uint8_t* payload, std::size_t size) noexcept
{
    if (size == 0)
        return noCloseCode;

    // One byte cannot hold a code: as malformed as a code nobody may send.
    if (size == 1)
        return closeProtocolError;

    // Big-endian: 0x03 0xE8 is 1000 and is echoed back; 0x03 0xED is the reserved 1005 and is
    // answered with 1002.
    const auto code = (payload[0] << 8) | payload[1];
    return mayBeSentInClose (code) ? code : closeProtocolError;
}

void sendCloseFrame (juce::StreamingSocket& socket, int code)
{
    const auto frame = makeCloseFrame (code);

    // Never waits: a peer that cannot take four bytes now gets none.
    socket.write (frame.data, frame.size);
}
