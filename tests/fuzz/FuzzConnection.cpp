#include "FuzzConnection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
juce::StreamingSocket& sharedListener()
{
    static juce::StreamingSocket listener;

    if (!listener.isConnected())
        listener.createListener (0, "127.0.0.1");

    return listener;
}

// libFuzzer's time-out alarm interrupts whatever system call is in progress, so an
// interrupted call is waited out or made again rather than taken for a failure.
bool finishInterruptedConnect (int fd)
{
    pollfd entry{ fd, POLLOUT, 0 };
    int ready = 0;

    do
        ready = ::poll (&entry, 1, 1000);
    while (ready < 0 && errno == EINTR);

    int error = 0;
    socklen_t length = sizeof (error);
    return ready == 1 && ::getsockopt (fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}
} // namespace

FuzzConnection::FuzzConnection()
{
    auto& listener = sharedListener();
    const auto port = listener.getBoundPort();

    if (port <= 0)
        return;

    clientFd = ::socket (AF_INET, SOCK_STREAM, 0);

    if (clientFd < 0)
        return;

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons ((std::uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    if (::connect (clientFd, (sockaddr*) &address, sizeof (address)) != 0 &&
        !(errno == EINTR && finishInterruptedConnect (clientFd)))
        return;

    // The connection waits in the backlog, so an accept cut short can be made again.
    for (int attempt = 0; attempt < 100 && server == nullptr; ++attempt)
        server.reset (listener.waitForNextConnection());
}

FuzzConnection::~FuzzConnection()
{
    // Reset rather than FIN, so that thousands of inputs leave no TIME_WAIT behind
    // to use up the ephemeral ports.
    if (clientFd >= 0)
    {
        const linger abortive{ 1, 0 };
        ::setsockopt (clientFd, SOL_SOCKET, SO_LINGER, &abortive, sizeof (abortive));
        ::close (clientFd);
    }

    if (server != nullptr)
        server->close();
}

bool FuzzConnection::send (const std::uint8_t* data, std::size_t size)
{
    while (size > 0)
    {
        const auto sent = ::send (clientFd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);

        if (sent < 0 && errno == EINTR)
            continue;

        if (sent <= 0)
            return false;

        data += sent;
        size -= (std::size_t) sent;
    }

    return true;
}

void FuzzConnection::shutdownWrite() { ::shutdown (clientFd, SHUT_WR); }

void FuzzConnection::closeServerSide()
{
    if (server != nullptr)
        server->close();
}

std::string FuzzConnection::receive (int timeoutMs)
{
    std::string received;
    pollfd entry{ clientFd, POLLIN, 0 };

    for (;;)
    {
        const auto ready = ::poll (&entry, 1, timeoutMs);

        if (ready < 0 && errno == EINTR)
            continue;

        if (ready != 1)
            break;

        char block[1024];
        const auto numRead = ::recv (clientFd, block, sizeof (block), MSG_DONTWAIT);

        if (numRead < 0 && errno == EINTR)
            continue;

        if (numRead <= 0)
            break;

        received.append (block, (std::size_t) numRead);
    }

    return received;
}
