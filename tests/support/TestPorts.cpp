/*
 * Searches blocks of loopback ports just above the product's range for one whose every port can be
 * listened on now, and makes that block the bridges' range.
 */
#include "TestPorts.h"

#include "LoopbackSockets.h"

#include <unistd.h>

namespace
{
constexpr int portsPerBlock = BridgeServer::lastPort - BridgeServer::firstPort + 1;
constexpr int firstCandidate = BridgeServer::lastPort + 1;
constexpr int numCandidateBlocks = 200;

bool blockIsFree (int first)
{
    for (int port = first; port < first + portsPerBlock; ++port)
        if (!canListenOn (port))
            return false;

    return true;
}
} // namespace

BridgeServer::PortRange moveBridgesToFreeTestPorts()
{
    // Test programs running side by side (two checkouts' test runs) start their
    // search at different blocks.
    const auto start = (int) (::getpid() % numCandidateBlocks);

    for (int i = 0; i < numCandidateBlocks; ++i)
    {
        // With pid 1234 the search starts at block 34 and wraps after block 199, so each of the
        // 200 blocks is tried once.
        const auto first = firstCandidate + ((start + i) % numCandidateBlocks) * portsPerBlock;

        if (blockIsFree (first))
        {
            BridgeServer::setPortRangeForTests ({ first, first + portsPerBlock - 1 });
            break;
        }
    }

    return BridgeServer::getPortRange();
}
