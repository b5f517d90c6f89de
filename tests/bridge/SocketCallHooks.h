#pragma once

#include <cstddef>
#include <string>
#include <vector>

/*  The C library's send() and connect(), wrapped for the whole test program that
    links this file: a test makes exactly one of the bridge's sends fail where it
    wants, and sees the descriptor flags of the connections made to a port.

    Threading contract: any thread may call send() and connect(); the test thread
    arms and reads. The armed fault and the record live under one mutex.
*/
namespace SocketCallHooks
{
// The next send on fd whose bytes contain marker hands only bytesTaken of them to
// the system (all of the send fails when 0), and the send after it on fd fails as
// on a full buffer. Later sends go through, as when the peer has made room again.
void failSendContaining (int fd, const std::string& marker, std::size_t bytesTaken);
// True once the armed send has been cut short.
bool sendFaultHappened();
void disarm();

// From now on, notes each connect() to 127.0.0.1:port made on the calling thread:
// whether its descriptor was already kept from child processes (FD_CLOEXEC) then.
// Other threads' connections are left out: the framework's listener makes one of
// its own as the bridge thread closes it.
void watchConnections (int port);
std::vector<bool> closeOnExecOfWatchedConnections();
} // namespace SocketCallHooks
