#pragma once

#include "WsTestClient.h"

#include <memory>

// Reaching a hosted instance's bridge as the web application does.
// Threading contract: any thread; each call uses only its own sockets.

// The port a new instance's bridge will take: the first of the plug-in's five that
// nothing holds now. A DAW on this machine may hold some, and its instance must
// neither be disturbed nor taken for ours. 0 when all five are taken.
int firstFreePluginPort();

// Connects and upgrades, trying again for up to 3 s while the bridge thread may
// still be binding. Null when no session could be had.
std::unique_ptr<WsTestClient> connectToPlugin (int port);
