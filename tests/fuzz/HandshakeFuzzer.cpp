#include "BridgeServerProbe.h"
#include "FuzzCheck.h"
#include "FuzzConnection.h"

// Fuzz bytes as the HTTP request of a fresh loopback connection, read and
// answered by the bridge's own handshake. The writer closes its side after the
// bytes, so a request without an end costs one read, not the time limit.

namespace
{
// The reading loop's own bound: one read past its 8192-byte limit.
constexpr size_t requestBound = 9216;

bool startsWith (const std::string& text, const char* prefix) { return text.rfind (prefix, 0) == 0; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    static BridgeServer bridge;

    FuzzConnection connection;

    if (!connection.isOpen())
        fuzzCheckFailed ("no loopback connection");

    connection.send (data, size);
    connection.shutdownWrite();

    auto takeover = false;
    const auto upgraded = BridgeServerProbe::performHandshake (bridge, connection.serverSide(), takeover);

    if (BridgeServerProbe::requestBytes (bridge) > requestBound)
        fuzzCheckFailed ("request buffer past its bound");

    connection.closeServerSide();
    const auto answer = connection.receive (1000);

    // A connection that ended before its head may get no answer; any other gets
    // exactly one of the three, and only an upgrade lets it through.
    const auto isUpgrade = startsWith (answer, "HTTP/1.1 101 Switching Protocols\r\n");
    const auto isOther =
        startsWith (answer, "HTTP/1.1 204 No Content\r\n") || startsWith (answer, "HTTP/1.1 403 Forbidden\r\n");

    if (upgraded != isUpgrade || (!answer.empty() && !isUpgrade && !isOther) || (takeover && !upgraded))
        fuzzCheckFailed ("answer does not match the handshake's result");

    return 0;
}
