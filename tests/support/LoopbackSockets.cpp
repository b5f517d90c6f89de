#include "LoopbackSockets.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
int listenOn (int port)
{
    const auto fd = ::socket (AF_INET, SOCK_STREAM, 0);

    if (fd < 0)
        return -1;

    // As JUCE's listeners do: lingering TIME_WAIT connections of earlier tests must
    // not keep the port, while a live listener still does.
    const int one = 1;
    ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    if (::bind (fd, (sockaddr*) &address, sizeof (address)) != 0 || ::listen (fd, 4) != 0)
    {
        ::close (fd);
        return -1;
    }

    return fd;
}

std::vector<int> openDescriptors()
{
    std::vector<int> fds;

    if (auto* dir = ::opendir ("/proc/self/fd"))
    {
        const auto own = ::dirfd (dir);

        while (auto* entry = ::readdir (dir))
        {
            // The directory's own descriptor is open while it is read, so it is left out, along
            // with the '.' and '..' entries.
            const auto fd = std::atoi (entry->d_name);

            if (entry->d_name[0] != '.' && fd != own)
                fds.push_back (fd);
        }

        ::closedir (dir);
    }

    return fds;
}

template <typename Visit>
void forEachSocket (Visit&& visit)
{
    for (const auto fd : openDescriptors())
    {
        char target[64] = {};
        const auto path = "/proc/self/fd/" + std::to_string (fd);

        // The zeroed buffer and the size minus one keep the link target NUL-terminated; a socket's
        // target reads as socket:[inode].
        if (::readlink (path.c_str(), target, sizeof (target) - 1) > 0 &&
            std::string (target).rfind ("socket:", 0) == 0)
            visit (fd);
    }
}

int portOf (int fd, bool peer)
{
    sockaddr_in address{};
    socklen_t length = sizeof (address);
    const auto result =
        peer ? ::getpeername (fd, (sockaddr*) &address, &length) : ::getsockname (fd, (sockaddr*) &address, &length);

    return result == 0 && address.sin_family == AF_INET ? ntohs (address.sin_port) : -1;
}
} // namespace

PortHolder::PortHolder (int port) : fd (listenOn (port)) {}

PortHolder::~PortHolder()
{
    if (fd >= 0)
        ::close (fd);
}

bool canListenOn (int port)
{
    const auto fd = listenOn (port);

    if (fd < 0)
        return false;

    ::close (fd);
    return true;
}

int countOpenSockets()
{
    int count = 0;
    forEachSocket ([&count] (int) { ++count; });
    return count;
}

int countOpenDescriptors() { return (int) openDescriptors().size(); }

int findAcceptedSocket (int serverPort, int peerPort)
{
    int found = -1;

    forEachSocket (
        [&] (int fd)
        {
            // A listener has no peer, so getpeername fails and portOf gives -1. Only connected
            // sockets can match, and the first one found is kept.
            if (found < 0 && portOf (fd, false) == serverPort && portOf (fd, true) == peerPort)
                found = fd;
        });

    return found;
}
