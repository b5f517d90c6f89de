#pragma once

#include "WsTestClient.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

/*  Reads a client's session on a thread of its own, so that the session's audio
    keeps flowing while the test thread does something else: keeps every sample
    of the binary frames and counts the transport messages.

    Threading contract: the reader's thread owns the client between start() and
    stop(); the counters are written by it and read by any thread (seq-cst); the
    samples are read by the test thread only after stop(). The longest gap is
    written by the reader's thread; a reset asked for by the test thread takes
    effect at the next audio frame, which starts a fresh measurement.
*/
class SessionReader final
{
public:
    explicit SessionReader (std::unique_ptr<WsTestClient> sessionClient);
    ~SessionReader();

    void start();
    void stop();

    std::int64_t samplesReceived() const noexcept { return sampleCount.load(); }
    int transportsReceived() const noexcept { return transportCount.load(); }
    bool sawEnd() const noexcept { return ended.load(); }
    // The longest time between two audio frames since the last reset, in ms.
    double longestAudioGapMs() const noexcept { return longestGap.load(); }
    void resetLongestAudioGap() noexcept { resetGap.store (true); }

    // After stop() only.
    const std::vector<float>& samples() const noexcept { return received; }
    WsTestClient& client() noexcept { return *socket; }

private:
    void run();

    std::unique_ptr<WsTestClient> socket;
    std::vector<float> received;
    std::atomic<bool> running{ false };
    std::atomic<std::int64_t> sampleCount{ 0 };
    std::atomic<int> transportCount{ 0 };
    std::atomic<bool> ended{ false };
    std::atomic<double> longestGap{ 0.0 };
    std::atomic<bool> resetGap{ false };
    std::thread thread;

    SessionReader (const SessionReader&) = delete;
    SessionReader& operator= (const SessionReader&) = delete;
};
