/*
 * Starts a node script as a child process and talks to it in lines over a Unix socket pair that is
 * both its standard input and its standard output. Its standard error goes to a temporary file.
 * readLine buffers what arrives in pending and hands it out one line at a time. waitForExit polls
 * for the child and caches its exit code, which end() checks so that a reaped child is never
 * signalled.
 */
#include "NodeProcess.h"

#include "Deadline.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;
} // namespace

NodeProcess::NodeProcess (const std::string& script, const std::vector<std::string>& args)
{
    // A socket pair rather than pipes: writing to a child that has gone then
    // fails with EPIPE instead of raising SIGPIPE in the test process.
    int ends[2];

    // SOCK_CLOEXEC keeps both original ends out of the child, while the copies made onto its
    // descriptors 0 and 1 stay open across exec. On failure nothing starts and channel stays -1.
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return;

    char pattern[] = "/tmp/quorvane-node-stderr-XXXXXX";
    const auto errorFd = ::mkstemp (pattern);
    errorPath = pattern;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, ends[1], 0);
    posix_spawn_file_actions_adddup2 (&actions, ends[1], 1);

    if (errorFd >= 0)
        posix_spawn_file_actions_adddup2 (&actions, errorFd, 2);

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    // A process group of 0 makes the child lead a new group whose id is its own pid, which lets
    // end() signal the whole group as -pid.
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup (&attributes, 0);

    std::vector<std::string> argvStrings{ "node", script };
    argvStrings.insert (argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;

    for (auto& a : argvStrings)
        argv.push_back (a.data());

    argv.push_back (nullptr);

    if (::posix_spawnp (&pid, "node", &actions, &attributes, argv.data(), environ) != 0)
        pid = -1;

    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    ::close (ends[1]);

    if (errorFd >= 0)
        ::close (errorFd);

    channel = ends[0];
}

NodeProcess::~NodeProcess()
{
    end();

    if (channel >= 0)
        ::close (channel);

    if (!errorPath.empty())
        ::unlink (errorPath.c_str());
}

std::optional<std::string> NodeProcess::readLine (int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        const auto newline = pending.find ('\n');

        if (newline != std::string::npos)
        {
            auto line = pending.substr (0, newline);
            // Bytes after the newline stay in pending for the next call; a trailing line without a
            // newline is not returned until one follows it.
            pending.erase (0, newline + 1);
            return line;
        }

        pollfd p{ channel, POLLIN, 0 };

        if (channel < 0 || msLeft (deadline) == 0 || ::poll (&p, 1, msLeft (deadline)) <= 0)
            return std::nullopt;

        char buffer[65536];
        const auto n = ::recv (channel, buffer, sizeof (buffer), 0);

        if (n <= 0)
            return std::nullopt;

        pending.append (buffer, (size_t) n);
    }
}

bool NodeProcess::writeLine (const std::string& line)
{
    const auto text = line + "\n";
    // True only when one send takes the whole line; MSG_NOSIGNAL turns a gone child into a false
    // return rather than a signal.
    return channel >= 0 && ::send (channel, text.data(), text.size(), MSG_NOSIGNAL) == (ssize_t) text.size();
}

std::optional<int> NodeProcess::waitForExit (int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    while (pid > 0 && !exitCode.has_value())
    {
        int status = 0;

        if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            // A child ended by a signal reports 128 plus the signal's number, as shells do:
            // SIGTERM gives 143.
            exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            break;
        }

        if (msLeft (deadline) == 0)
            break;

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    return exitCode;
}

std::string NodeProcess::errorOutput() const
{
    std::ifstream file (errorPath);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void NodeProcess::end()
{
    if (pid <= 0 || exitCode.has_value())
        return;

    ::kill (pid, SIGTERM);

    if (!waitForExit (3000).has_value())
    {
        ::kill (-pid, SIGKILL);
        waitForExit (3000);
    }
}
