#include "bridge/SocketFlags.h"

#if JUCE_WINDOWS
// winsock2.h first: after windows.h it would clash with the older winsock.h.
#include <winsock2.h>

#include <windows.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace
{
bool keepFromChildProcesses (int handle)
{
    if (handle < 0)
        return false;

#if JUCE_WINDOWS
    return SetHandleInformation ((HANDLE) (SOCKET) handle, HANDLE_FLAG_INHERIT, 0) != 0;
#else
    const auto flags = fcntl (handle, F_GETFD);
    return flags >= 0 && fcntl (handle, F_SETFD, flags | FD_CLOEXEC) == 0;
#endif
}

bool neverBlock (int handle)
{
#if JUCE_WINDOWS
    u_long nonBlocking = 1;
    return ioctlsocket ((SOCKET) handle, FIONBIO, &nonBlocking) == 0;
#else
    const auto flags = fcntl (handle, F_GETFL);
    return flags >= 0 && fcntl (handle, F_SETFL, flags | O_NONBLOCK) == 0;
#endif
}

// A TCP socket no child process inherits, non-blocking; -1 when none could be had.
int makeKeptNonBlockingSocket()
{
#if JUCE_LINUX || JUCE_BSD || JUCE_ANDROID
    // Flagged as it is made, so a fork on another thread can never catch it bare.
    return ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
#else
#if JUCE_WINDOWS
    const auto made = ::socket (AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const auto handle = made == INVALID_SOCKET ? -1 : (int) made;
#else
    const auto handle = ::socket (AF_INET, SOCK_STREAM, 0);
#endif

    if (handle >= 0 && !(keepFromChildProcesses (handle) && neverBlock (handle)))
    {
#if JUCE_WINDOWS
        ::closesocket ((SOCKET) handle);
#else
        ::close (handle);
#endif
        return -1;
    }

    return handle;
#endif
}

// Connects a non-blocking socket, waiting at most timeoutMs for the connection.
bool connectWithin (int handle, int port, int timeoutMs)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons ((std::uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

#if JUCE_WINDOWS
    if (::connect ((SOCKET) handle, (const sockaddr*) &address, sizeof (address)) == 0)
        return true;

    if (WSAGetLastError() != WSAEWOULDBLOCK)
        return false;

    fd_set writable, failed;
    FD_ZERO (&writable);
    FD_ZERO (&failed);
    FD_SET ((SOCKET) handle, &writable);
    FD_SET ((SOCKET) handle, &failed);
    timeval limit{ timeoutMs / 1000, (timeoutMs % 1000) * 1000 };

    return ::select (0, nullptr, &writable, &failed, &limit) == 1 && FD_ISSET ((SOCKET) handle, &writable);
#else
    if (::connect (handle, (const sockaddr*) &address, sizeof (address)) == 0)
        return true;

    if (errno != EINPROGRESS)
        return false;

    pollfd connecting{ handle, POLLOUT, 0 };

    if (::poll (&connecting, 1, timeoutMs) != 1)
        return false;

    int error = 0;
    socklen_t length = sizeof (error);
    return ::getsockopt (handle, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
#endif
}
} // namespace

bool prepareListener (juce::StreamingSocket& listener)
{
    const auto handle = listener.getRawSocketHandle();
    return keepFromChildProcesses (handle) && neverBlock (handle);
}

std::unique_ptr<juce::StreamingSocket> acceptPending (juce::StreamingSocket& listener)
{
    std::unique_ptr<juce::StreamingSocket> connection (listener.waitForNextConnection());

    // The framework's accept has no flag for it: set before anything else runs
    // on this thread, though another thread's fork in between could still see it.
    if (connection != nullptr)
        keepFromChildProcesses (connection->getRawSocketHandle());

    return connection;
}

KeptLoopbackConnection::KeptLoopbackConnection (int port, int timeoutMs)
{
    handle = makeKeptNonBlockingSocket();
    connected = handle >= 0 && connectWithin (handle, port, timeoutMs);
}

KeptLoopbackConnection::~KeptLoopbackConnection()
{
    if (handle < 0)
        return;

#if JUCE_WINDOWS
    ::closesocket ((SOCKET) handle);
#else
    ::close (handle);
#endif
}
