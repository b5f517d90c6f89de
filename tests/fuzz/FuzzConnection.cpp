#include "FuzzConnection.h"

#include <arpa/inet.h>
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

    if (::connect (clientFd, (sockaddr*) &address, sizeof (address)) != 0)
        return;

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

    while (::poll (&entry, 1, timeoutMs) == 1)
    {
        char block[1024];
        const auto numRead = ::recv (clientFd, block, sizeof (block), MSG_DONTWAIT);

        if (numRead <= 0)
            break;

        received.append (block, (std::size_t) numRead);
    }

    return received;
}
