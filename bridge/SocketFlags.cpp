#include "bridge/SocketFlags.h"

#if JUCE_WINDOWS
// winsock2.h first: after windows.h it would clash with the older winsock.h.
#include <winsock2.h>

#include <windows.h>
#else
#include <fcntl.h>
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
