#pragma once

#include <vector>

/*  Plain loopback sockets and a look at the process's own descriptors, for
    holding the bridge's ports and for checking that nothing leaks.

    Threading contract: free functions and an owning holder, no shared state;
    each holder belongs to the thread that made it.
*/

// Listens on 127.0.0.1:port, as another instance or program would.
class PortHolder final
{
public:
    explicit PortHolder (int port);
    ~PortHolder();

    bool isHeld() const noexcept { return fd >= 0; }

private:
    int fd = -1;

    PortHolder (const PortHolder&) = delete;
    PortHolder& operator= (const PortHolder&) = delete;
};

// True when a listener could be made on 127.0.0.1:port right now (made and closed).
bool canListenOn (int port);

// Open socket descriptors of this process.
int countOpenSockets();
// Open descriptors of this process, of every kind.
int countOpenDescriptors();

// This process's descriptor for the connection from 127.0.0.1:serverPort to the
// given peer port, or -1: the bridge's side of a test client's connection.
int findAcceptedSocket (int serverPort, int peerPort);
