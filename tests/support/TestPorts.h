#pragma once

#include "bridge/BridgeServer.h"

/*  Moves every bridge of a test program off the plug-in's own five ports, so that
    the tests pass, and disturb nothing, while a DAW on the same machine has the
    plug-in open.

    Threading contract: call on the main thread before any bridge starts.
*/

// Picks five consecutive loopback ports that nothing holds right now, outside the
// product's range, makes them the range of every bridge started afterwards and
// returns it. Returns the product's range unchanged when no such block is found.
BridgeServer::PortRange moveBridgesToFreeTestPorts();
