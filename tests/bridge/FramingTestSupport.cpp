/*
 * Builds the bytes the framing tests send as a client, and pumps them into a bridge over a
 * loopback connection. makeClientFrame writes a frame header, then an optional mask, then the
 * payload. The status helpers feed JSON text into it, and concat, slice and pattern join and cut
 * test inputs. deliverAndPump is the only function here that uses sockets: it sends, waits for the
 * bridge's end, and then pumps.
 */
#include "FramingTestSupport.h"

#include <cstring>

namespace
{
// A fixed key keeps masked frames the same on every run; payload byte i is XORed with entry i & 3.
const std::uint8_t maskKey[4] = { 0x37, 0xfa, 0x21, 0x3d };
} // namespace

bool deliverAndPump (LoopbackPair& pair, BridgeServer& bridge, const Bytes& bytes)
{
    if (!bytes.empty() && !pair.clientSends (bytes))
        return false;

    // The wait runs even when nothing was sent, so an empty piece returns true only if data or an
    // end of stream is already waiting within 2000 ms.
    if (pair.server->waitUntilReady (true, 2000) != 1)
        return false;

    // Loopback hands a write over whole, so a few passes drain it.
    for (int pass = 0; pass < 64; ++pass)
    {
        if (!BridgeServerProbe::pump (bridge, *pair.server))
            return false;

        // A zero-timeout wait ends the loop once the socket has nothing left, and 64 passes limit
        // the work if bytes keep arriving.
        if (pair.server->waitUntilReady (true, 0) != 1)
            break;
    }

    return true;
}

Bytes makeClientFrame (std::uint8_t byte0, const Bytes& payload, bool masked, int lengthForm)
{
    Bytes frame{ byte0 };
    const auto length = static_cast<std::uint64_t> (payload.size());
    const std::uint8_t maskBit = masked ? 0x80 : 0x00;

    // Example: a 200-byte payload with lengthForm 0 is not over 65535, so it takes the next branch
    // and gets 126, 0x00, 0xC8.
    if (lengthForm == 8 || (lengthForm == 0 && length > 65535))
    {
        frame.push_back (maskBit | 127);

        // The 64-bit length goes out most significant byte first.
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back (static_cast<std::uint8_t> (length >> shift));
    }
    else if (lengthForm == 2 || (lengthForm == 0 && length > 125))
    {
        frame.push_back (maskBit | 126);
        frame.push_back (static_cast<std::uint8_t> (length >> 8));
        frame.push_back (static_cast<std::uint8_t> (length));
    }
    else
    {
        frame.push_back (static_cast<std::uint8_t> (maskBit | length));
    }

    if (masked)
        frame.insert (frame.end(), std::begin (maskKey), std::end (maskKey));

    for (std::size_t i = 0; i < payload.size(); ++i)
        frame.push_back (masked ? static_cast<std::uint8_t> (payload[i] ^ maskKey[i & 3]) : payload[i]);

    return frame;
}

Bytes textBytes (const char* text)
{
    const auto* begin = reinterpret_cast<const std::uint8_t*> (text);
    return Bytes (begin, begin + std::strlen (text));
}

Bytes concat (std::initializer_list<Bytes> parts)
{
    Bytes all;

    for (const auto& part : parts)
        all.insert (all.end(), part.begin(), part.end());

    return all;
}

Bytes slice (const Bytes& bytes, std::size_t from, std::size_t to)
{
    return Bytes (bytes.begin() + (std::ptrdiff_t) from, bytes.begin() + (std::ptrdiff_t) to);
}

Bytes pattern (std::size_t n)
{
    Bytes bytes (n);

    // Neighbours always differ by 7 mod 256: bytes 0 to 2 are 3, 10 and 17, byte 36 is 255, and
    // byte 37 wraps to 6.
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t> (i * 7 + 3);

    return bytes;
}

Bytes statusJson (const char* song)
{
    // The song is inserted as is, so it must contain nothing that needs JSON escaping.
    const auto json = juce::String ("{\"type\":\"status\",\"sharing\":true,\"song\":\"") + song + "\"}";
    return textBytes (json.toRawUTF8());
}

Bytes statusFrame (const char* song, bool masked, std::uint8_t byte0)
{
    return makeClientFrame (byte0, statusJson (song), masked);
}

Bytes statusWithZeroByte()
{
    return concat ({ textBytes ("{\"type\":\"status\",\"song\":\"Zero\"}"), { 0x00 }, textBytes ("garbage") });
}
