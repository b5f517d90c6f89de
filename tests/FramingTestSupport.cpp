/*
 * Builds what the framing tests need: a connected loopback pair whose server end plays the
 * bridge's accepted connection, plus helpers that build client frames and payloads. LoopbackPair's
 * methods drive that connection from the test thread. The client writes and reads, deliverAndPump
 * feeds the bridge through BridgeServerProbe::pump, and fillServerSendBuffer fills the server's
 * sending side. makeClientFrame lays out a header, an optional masking key and the payload, and
 * the other helpers make the payloads it frames.
 */
#include "FramingTestSupport.h"

#include <cstring>

namespace
{
// True for a port in the bridge's fixed range or in the range getPortRange reports, so the test
// connection never takes a port the bridge might want.
bool isPluginPort (int port)
{
    const auto ports = BridgeServer::getPortRange();
    return (port >= BridgeServer::firstPort && port <= BridgeServer::lastPort) ||
           (port >= ports.first && port <= ports.last);
}

// A fixed masking key, so a masked frame's bytes are the same on every run.
const std::uint8_t maskKey[4] = { 0x37, 0xfa, 0x21, 0x3d };
} // namespace

LoopbackPair::LoopbackPair()
{
    // The system picks a free port; the plug-in's own range is left alone.
    for (int attempt = 0; attempt < 20 && server == nullptr; ++attempt)
    {
        // Up to 20 tries. A listener whose port falls in the plug-in's range, or whose connect
        // fails, is dropped and a new one is made; if every try fails, server stays null and
        // isOpen reports false.
        juce::StreamingSocket listener;

        if (!listener.createListener (0, "127.0.0.1"))
            continue;

        const auto port = listener.getBoundPort();

        if (isPluginPort (port) || !client.connect ("127.0.0.1", port, 2000))
            continue;

        // The accepted socket becomes server, which also ends the loop; the listener goes out of
        // scope at the end of this pass.
        server.reset (listener.waitForNextConnection());
    }
}

void LoopbackPair::makeServerNonBlocking()
{
    char scratch[1];
    // A zero-byte read that does not wait takes nothing from the stream; the call is made only for
    // the non-blocking state the read leaves on the socket.
    server->read (scratch, 0, false);
}

bool LoopbackPair::clientSends (const Bytes& bytes)
{
    return writeAll (client, bytes.data(), static_cast<int> (bytes.size()));
}

Bytes LoopbackPair::clientReceives (std::size_t n, int timeoutMs)
{
    Bytes received (n);
    std::size_t got = 0;
    const auto start = juce::Time::getMillisecondCounter();

    // Ends when n bytes have come, when the time limit passes, or when a read fails. The counter
    // difference is unsigned, so it still measures correctly across a wrap of the millisecond
    // counter.
    while (got < n && juce::Time::getMillisecondCounter() - start < (std::uint32_t) timeoutMs)
    {
        // Short 50 ms waits let the time limit be checked often.
        if (client.waitUntilReady (true, 50) != 1)
            continue;

        const auto r = client.read (received.data() + got, static_cast<int> (n - got), false);

        // A result of zero or less means no more will come, so the read stops with what it has.
        if (r <= 0)
            break;

        got += static_cast<std::size_t> (r);
    }

    // Fewer than n bytes come back when time ran out, so a comparison with the expected bytes
    // fails on size too.
    received.resize (got);
    return received;
}

bool LoopbackPair::clientHasData (int waitMs) { return client.waitUntilReady (true, waitMs) == 1; }

bool LoopbackPair::deliverAndPump (BridgeServer& bridge, const Bytes& bytes)
{
    // An empty piece sends nothing but still pumps whatever is already waiting.
    if (!bytes.empty() && !clientSends (bytes))
        return false;

    // Nothing readable within 2 s counts as a failure, not as an empty pump.
    if (server->waitUntilReady (true, 2000) != 1)
        return false;

    // Loopback hands a write over whole, so a few passes drain it.
    for (int pass = 0; pass < 64; ++pass)
    {
        // A false result from pump means the session ended, and it is passed straight back.
        if (!BridgeServerProbe::pump (bridge, *server))
            return false;

        // A zero wait stops the passes once the kernel holds nothing more for the bridge's end;
        // the 64 passes bound the loop if data keeps coming.
        if (server->waitUntilReady (true, 0) != 1)
            break;
    }

    return true;
}

bool LoopbackPair::fillServerSendBuffer()
{
    // 64 KiB of one constant byte. The client never reads, so each write that goes through fills
    // the connection further.
    const Bytes block (65536, 0x55);

    // Up to 4096 blocks, 256 MiB in all; the first write that takes nothing returns true, and
    // false means the connection took every block.
    for (int i = 0; i < 4096; ++i)
        if (server->write (block.data(), static_cast<int> (block.size())) <= 0)
            return true;

    return false;
}

Bytes makeClientFrame (std::uint8_t byte0, const Bytes& payload, bool masked, int lengthForm)
{
    // byte0 goes out as given, so a test sets FIN, the reserved bits and the opcode directly.
    Bytes frame{ byte0 };
    const auto length = static_cast<std::uint64_t> (payload.size());
    const std::uint8_t maskBit = masked ? 0x80 : 0x00;

    // Example: a 65536-byte payload with lengthForm 0 takes this branch and gets 127, then the
    // eight big-endian bytes 00 00 00 00 00 01 00 00.
    if (lengthForm == 8 || (lengthForm == 0 && length > 65535))
    {
        frame.push_back (maskBit | 127);

        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back (static_cast<std::uint8_t> (length >> shift));
    }
    else if (lengthForm == 2 || (lengthForm == 0 && length > 125))
    {
        // A 126-byte payload with lengthForm 0 gets 126, then 00 7E; forcing 2 or 8 on a short
        // payload gives a longer form than it needs.
        frame.push_back (maskBit | 126);
        frame.push_back (static_cast<std::uint8_t> (length >> 8));
        frame.push_back (static_cast<std::uint8_t> (length));
    }
    else
    {
        // Lengths up to 125 share one byte with the mask bit.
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
    // The terminating zero is left out.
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
    // There is no bounds check, so the caller must keep from ≤ to ≤ size.
    return Bytes (bytes.begin() + (std::ptrdiff_t) from, bytes.begin() + (std::ptrdiff_t) to);
}

Bytes pattern (std::size_t n)
{
    Bytes bytes (n);

    // Each byte is (i * 7 + 3) mod 256, giving 3, 10, 17 and so on; neighbours always differ by 7
    // mod 256, so they are never equal.
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t> (i * 7 + 3);

    return bytes;
}

Bytes statusJson (const char* song)
{
    // The song is pasted in without escaping, so it must hold no quote or backslash.
    const auto json = juce::String ("{\"type\":\"status\",\"sharing\":true,\"song\":\"") + song + "\"}";
    return textBytes (json.toRawUTF8());
}

Bytes statusFrame (const char* song, bool masked, std::uint8_t byte0)
{
    return makeClientFrame (byte0, statusJson (song), masked);
}

Bytes statusWithZeroByte()
{
    // The zero byte sits inside the payload, right after the closing brace, and more bytes follow
    // it.
    return concat ({ textBytes ("{\"type\":\"status\",\"song\":\"Zero\"}"), { 0x00 }, textBytes ("garbage") });
}
