#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

/*  One real loopback connection per fuzz input: a plain client socket on one end
    and, on the other, the juce::StreamingSocket the bridge's own code reads.

    Threading contract: used by the fuzzer's single thread only. The listener is
    made once per process on an ephemeral port of 127.0.0.1 and kept.
*/
class FuzzConnection final
{
public:
    FuzzConnection();
    ~FuzzConnection();

    bool isOpen() const noexcept { return clientFd >= 0 && server != nullptr; }
    juce::StreamingSocket& serverSide() { return *server; }

    // Sends without waiting; false once the peer stops taking bytes.
    bool send (const std::uint8_t* data, std::size_t size);
    void shutdownWrite();
    // Closes the bridge's end, as the accept loop does after every connection.
    void closeServerSide();
    // What the server side has answered so far, up to the time-out or EOF.
    std::string receive (int timeoutMs);

private:
    int clientFd = -1;
    std::unique_ptr<juce::StreamingSocket> server;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FuzzConnection)
};
