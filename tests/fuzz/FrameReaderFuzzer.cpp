#include "FuzzCheck.h"
#include "bridge/FrameReader.h"
#include "bridge/Framing.h"
#include "bridge/Messages.h"
#include "bridge/Utf8Text.h"

#include <algorithm>

// Fuzz bytes as what a client sends in session, appended to the bridge's frame
// reader in reads of at most FrameReader::readSize, in chunks whose size the
// input's first byte chooses, so that frames straddle reads anywhere. Every frame
// that comes out is checked against the header it arrived with, and its text
// is read as the bridge reads a client's message. A close or a too long frame ends the
// input, as it ends a session.

namespace
{
// A client frame's header as the input lays it out, read here on its own so the
// reader's answer has something to be checked against.
struct Header
{
    bool complete = false; // the length field is all there (the masking key may not be)
    bool masked = false;
    std::uint64_t length = 0;
    std::size_t size = 0; // with the masking key
};

Header readHeader (const std::uint8_t* data, std::size_t available)
{
    Header header;

    if (available < 2)
        return header;

    header.masked = (data[1] & 0x80) != 0;
    const auto shortLength = data[1] & 0x7F;
    const std::size_t lengthBytes = shortLength == 127 ? 8 : shortLength == 126 ? 2 : 0;

    if (available < 2 + lengthBytes)
        return header;

    header.length = lengthBytes == 0 ? (std::uint64_t) shortLength : 0;

    for (std::size_t i = 0; i < lengthBytes; ++i)
        header.length = (header.length << 8) | data[2 + i];

    header.complete = true;
    header.size = 2 + lengthBytes + (header.masked ? 4 : 0);
    return header;
}

// Checks one frame the reader gave against the input at its front; its size there.
std::size_t checkFrame (const FrameReader::Frame& frame, const std::uint8_t* front, std::size_t available)
{
    const auto header = readHeader (front, available);

    if (!header.complete || header.length > FrameReader::maxPayload)
        fuzzCheckFailed ("a frame came out of an incomplete or too long header");

    if (available < header.size + header.length)
        fuzzCheckFailed ("a frame came out before all of it had arrived");

    if (frame.payload.size() != header.length)
        fuzzCheckFailed ("payload length differs from its header's");

    if (frame.opcode != (front[0] & 0x0F))
        fuzzCheckFailed ("opcode differs from its header's");

    const auto* body = front + header.size;
    const auto* key = header.masked ? body - 4 : nullptr;

    for (std::size_t i = 0; i < frame.payload.size(); ++i)
        if (frame.payload[i] != (key != nullptr ? body[i] ^ key[i & 3] : body[i]))
            fuzzCheckFailed ("payload differs from the bytes sent, unmasked");

    return header.size + (std::size_t) header.length;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    // Kept across inputs as a session's is across sessions: cleared, storage kept.
    static FrameReader reader;
    static FrameReader::Frame frame;

    if (size < 1)
        return 0;

    // The first byte picks the chunk size: 1 to 256 times 64 bytes.
    const auto chunkSize = ((size_t) data[0] + 1) * 64;
    data += 1;
    size -= 1;

    reader.clear();
    std::size_t consumed = 0; // input bytes taken out as frames

    for (size_t offset = 0; offset < size;)
    {
        // A chunk larger than one read arrives over several.
        const auto count = std::min ({ chunkSize - offset % chunkSize, FrameReader::readSize, size - offset });

        reader.append (data + offset, count);
        offset += count;

        if (reader.getNumBuffered() > FrameReader::maxBuffered)
            fuzzCheckFailed ("receive buffer past its bound");

        for (;;)
        {
            if (reader.getNumBuffered() != offset - consumed)
                fuzzCheckFailed ("receive buffer lost or invented bytes");

            const auto* front = data + consumed;
            const auto available = offset - consumed;
            const auto status = reader.next (frame);

            if (status == FrameReader::Status::needMore)
            {
                const auto header = readHeader (front, available);

                if (header.complete && header.length > FrameReader::maxPayload)
                    fuzzCheckFailed ("too long frame waited for");

                if (header.complete && available >= header.size + header.length)
                    fuzzCheckFailed ("whole frame left waiting");

                break;
            }

            if (status == FrameReader::Status::tooLong)
            {
                const auto header = readHeader (front, available);

                if (!header.complete || header.length <= FrameReader::maxPayload)
                    fuzzCheckFailed ("frame called too long that is not");

                if (reader.next (frame) != FrameReader::Status::tooLong || reader.getNumBuffered() != available)
                    fuzzCheckFailed ("too long frame consumed");

                return 0;
            }

            // The loop's first check then shows a frame that took more or less than this.
            consumed += checkFrame (frame, front, available);

            if (frame.opcode == closeFrame)
                return 0;

            if (frame.opcode == textFrame)
            {
                const auto status =
                    StatusMessage::read (textFromPeerBytes (frame.payload.data(), frame.payload.size()));

                if (status.has_value() && status->getSongName().length() > maxSongNameLength)
                    fuzzCheckFailed ("song name longer than maxSongNameLength characters");
            }
        }
    }

    return 0;
}
