#include "BridgeServerProbe.h"
#include "FuzzCheck.h"
#include "FuzzConnection.h"

// Fuzz bytes as what a client sends in session, delivered over a fresh loopback
// connection in chunks whose sizes the input's first bytes choose, and read by
// the bridge's own frame reader.

namespace
{
// One whole frame head (masked, 64-bit length) and payload, plus one read.
constexpr size_t receiveBound = 14 + 65536 + 4096;
constexpr int maxPumpsPerChunk = 64;
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    static BridgeServer bridge;

    if (size < 1)
        return 0;

    // The first byte picks the chunk size: 1 to 256 times 64 bytes.
    const auto chunkSize = ((size_t) data[0] + 1) * 64;
    data += 1;
    size -= 1;

    FuzzConnection connection;

    if (!connection.isOpen())
        fuzzCheckFailed ("no loopback connection");

    BridgeServerProbe::clearReceived (bridge);
    auto& server = connection.serverSide();
    auto open = true;

    for (size_t offset = 0; offset < size && open;)
    {
        const auto count = std::min (chunkSize, size - offset);

        if (!connection.send (data + offset, count))
            break;

        offset += count;

        // Reads until what was sent is taken or the reader ends the session.
        for (int pump = 0; pump < maxPumpsPerChunk && open && server.waitUntilReady (true, 0) == 1; ++pump)
        {
            open = BridgeServerProbe::pump (bridge, server);

            if (BridgeServerProbe::receivedBytes (bridge) > receiveBound)
                fuzzCheckFailed ("receive buffer past its bound");
        }
    }

    return 0;
}
