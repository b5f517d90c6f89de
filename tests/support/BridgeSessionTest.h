#pragma once

#include "FakeHost.h"
#include "WsTestClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

/*  A real processor whose bridge listens on its port, for tests that talk to it
    over real connections. Every test must end with no socket of the process left
    open beyond the bridge's listener, and with the bridge listening.

    Threading contract: the test thread plays host and client; the bridge thread
    is the processor's own.
*/
class BridgeSessionTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    BridgeServer& bridge() { return host->bridge(); }

    // An upgraded client that has read its session's "hello" and forced transport.
    std::unique_ptr<WsTestClient> startSession (int receiveBufferBytes = 0);
    // Sends a "status" that shares with the given song and waits for the bridge to take it.
    void shareThroughStatus (WsTestClient& client, const std::string& song);
    // Receives binary frames until the given number of samples has arrived.
    static std::vector<float> receiveSamples (WsTestClient& client, size_t count, int timeoutMs);

    std::unique_ptr<FakeHost> host;
    int port = 0;
    int socketsAtStart = 0;
};
