/*
 * Replaces the C library's send() and connect() for the test program: each wrapper looks up the
 * next definition with dlsym(RTLD_NEXT) and forwards to it. A test arms a one-shot fault on one
 * descriptor; send() then moves Phase from waitingForMarker through failingNextSend to done,
 * cutting one send short and failing the next with EAGAIN. Separately, connect() records whether
 * FD_CLOEXEC was already set on loopback connections to a watched port made by the watching
 * thread. All of this state sits under hookLock.
 */
#include "SocketCallHooks.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace
{
// Both off and done let every send through; only the two middle states change a send.
enum class Phase
{
    off,
    waitingForMarker,
    failingNextSend,
    done,
};

// All under hookLock: written by the test thread, read and advanced by whichever
// thread sends or connects.
std::mutex hookLock;
Phase phase = Phase::off;
// Outside failSendContaining the value is -1, and disarm() also resets it to -1.
int faultFd = -1;
std::string faultMarker;
std::size_t faultBytesTaken = 0;
int watchedPort = 0;
std::thread::id watchingThread;
std::vector<bool> watchedCloseOnExec;

template <typename Fn>
Fn real (const char* name)
{
    // RTLD_NEXT skips this object and finds the next definition of the name, so the wrappers reach
    // the real calls instead of themselves.
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}

bool contains (const void* data, std::size_t size, const std::string& marker)
{
    const auto* bytes = static_cast<const char*> (data);
    // An empty marker matches any non-empty buffer. A marker split across two send() calls never
    // matches.
    return std::search (bytes, bytes + size, marker.begin(), marker.end()) != bytes + size;
}
} // namespace

namespace SocketCallHooks
{
void failSendContaining (int fd, const std::string& marker, std::size_t bytesTaken)
{
    const std::lock_guard<std::mutex> lock (hookLock);
    phase = Phase::waitingForMarker;
    faultFd = fd;
    faultMarker = marker;
    faultBytesTaken = bytesTaken;
}

bool sendFaultHappened()
{
    const std::lock_guard<std::mutex> lock (hookLock);
    return phase == Phase::done;
}

void disarm()
{
    const std::lock_guard<std::mutex> lock (hookLock);
    phase = Phase::off;
    faultFd = -1;
}

void watchConnections (int port)
{
    const std::lock_guard<std::mutex> lock (hookLock);
    watchedPort = port;
    watchingThread = std::this_thread::get_id();
    watchedCloseOnExec.clear();
}

std::vector<bool> closeOnExecOfWatchedConnections()
{
    const std::lock_guard<std::mutex> lock (hookLock);
    return watchedCloseOnExec;
}
} // namespace SocketCallHooks

extern "C" ssize_t send (int fd, const void* data, size_t size, int flags)
{
    // A function-local static, so the lookup runs once and its initialisation is thread-safe.
    static const auto realSend = real<ssize_t (*) (int, const void*, size_t, int)> ("send");

    {
        const std::lock_guard<std::mutex> lock (hookLock);

        // This is checked before the marker test, so the send after the cut-short one fails
        // whatever bytes it carries.
        if (fd == faultFd && phase == Phase::failingNextSend)
        {
            phase = Phase::done;
            errno = EAGAIN;
            return -1;
        }

        if (fd == faultFd && phase == Phase::waitingForMarker && contains (data, size, faultMarker))
        {
            phase = Phase::failingNextSend;

            // With 0, the marked send itself fails and the phase goes straight to done, with no
            // second failure.
            if (faultBytesTaken == 0)
            {
                phase = Phase::done;
                errno = EAGAIN;
                return -1;
            }

            // For example, a 40-byte send with bytesTaken 5 hands only 5 bytes on, so the caller
            // sees a short write. hookLock is released before realSend, so a blocking send never
            // holds it.
            size = std::min (size, faultBytesTaken);
        }
    }

    return realSend (fd, data, size, flags);
}

extern "C" int connect (int fd, const sockaddr* address, socklen_t length)
{
    static const auto realConnect = real<int (*) (int, const sockaddr*, socklen_t)> ("connect");

    // Only IPv4 addresses of full length are examined; all others go straight through.
    if (address != nullptr && address->sa_family == AF_INET && length >= (socklen_t) sizeof (sockaddr_in))
    {
        const auto* inet = reinterpret_cast<const sockaddr_in*> (address);
        const std::lock_guard<std::mutex> lock (hookLock);

        // A watched port of 0 turns the record off. The flag is read before the real connect runs.
        if (watchedPort > 0 && std::this_thread::get_id() == watchingThread && ntohs (inet->sin_port) == watchedPort &&
            ntohl (inet->sin_addr.s_addr) == INADDR_LOOPBACK)
            watchedCloseOnExec.push_back ((fcntl (fd, F_GETFD) & FD_CLOEXEC) != 0);
    }

    return realConnect (fd, address, length);
}
