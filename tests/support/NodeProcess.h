#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

/*  A Node.js script run as a child in its own process group, spoken to line by
    line over its standard input and output; its standard error goes to a file
    for the failure message.

    Threading contract: owned and used by one test thread. The destructor ends the
    child if it still runs: first SIGTERM, so that a browser it launched is closed
    too, then SIGKILL to its group, and always reaps it.
*/
class NodeProcess final
{
public:
    NodeProcess (const std::string& script, const std::vector<std::string>& args);
    ~NodeProcess();

    bool started() const noexcept { return pid > 0; }
    std::optional<std::string> readLine (int timeoutMs);
    bool writeLine (const std::string& line);
    // The exit code, or nullopt when the child has not ended within the time-out.
    std::optional<int> waitForExit (int timeoutMs);
    std::string errorOutput() const;

private:
    void end();

    pid_t pid = -1;
    int channel = -1;
    std::string pending;
    std::string errorPath;
    std::optional<int> exitCode;

    NodeProcess (const NodeProcess&) = delete;
    NodeProcess& operator= (const NodeProcess&) = delete;
};
