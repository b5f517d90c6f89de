#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Descriptor flags the framework's sockets lack. The functions run on the bridge
// thread, the connection below on the host thread; each touches nothing but its
// own socket.

// Kept from child processes and never blocking in accept: a host that starts a
// helper must not keep the port bound after the plug-in is gone, and a
// connection that vanishes between readiness and accept must not hold the thread.
// False when a flag could not be set.
bool prepareListener (juce::StreamingSocket& listener);

// The next pending connection, kept from child processes, or nullptr at once
// when none is pending.
std::unique_ptr<juce::StreamingSocket> acceptPending (juce::StreamingSocket& listener);

/*  A connection to 127.0.0.1:port made on a socket that child processes never
    inherit, closed when it goes: stop()'s wake-up of the bridge thread. It waits
    at most timeoutMs for the connection, as the framework's connect does.

    Threading contract: one thread uses it, the host thread in stop(); nothing shared.
*/
class KeptLoopbackConnection final
{
public:
    KeptLoopbackConnection (int port, int timeoutMs);
    ~KeptLoopbackConnection();

    bool isConnected() const noexcept { return connected; }
    int getRawSocketHandle() const noexcept { return handle; }

private:
    int handle = -1;
    bool connected = false;

    JUCE_DECLARE_NON_COPYABLE (KeptLoopbackConnection)
};
