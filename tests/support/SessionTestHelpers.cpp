/*
 * Timing helpers and the exact texts the session tests compare against, where each space and the
 * key order count.
 */
#include "SessionTestHelpers.h"

#include <cstring>
#include <thread>

double msSince (SteadyClock::time_point start)
{
    return std::chrono::duration<double, std::milli> (SteadyClock::now() - start).count();
}

bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds (timeoutMs);

    // The condition is checked before the deadline, so one that is already true succeeds even with
    // a time-out of 0.
    while (!condition())
    {
        if (SteadyClock::now() >= deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

void pauseMs (int ms) { std::this_thread::sleep_for (std::chrono::milliseconds (ms)); }

const std::string stoppedTransport =
    R"({"type": "transport", "playing": false, "bpm": 0.0, "ppq": 0.0, "bar": 1, "beat": 1, "num": 4, "den": 4})";
const std::string playingTransport =
    R"({"type": "transport", "playing": true, "bpm": 120.0, "ppq": 17.5, "bar": 5, "beat": 2, "num": 4, "den": 4})";
const std::string takenMessage = R"({"type":"taken"})";
const std::string refusal = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

std::string expectedHello (const BridgeServer& bridge, bool busy)
{
    // Only the host name and the busy flag vary; with busy false the text ends in the quoted host
    // name and a closing brace.
    return R"({"type": "hello", "app": "quorvane-session", "version": 1, "sampleRate": 48000.0, "channels": 2, "host": ")" +
           bridge.hostName.toStdString() + "\"" + (busy ? R"(, "busy": true)" : "") + "}";
}

std::string statusMessage (bool sharingOn, const std::string& song)
{
    return std::string (R"({"type":"status","sharing":)") + (sharingOn ? "true" : "false") + R"(,"song":")" + song +
           "\"}";
}

std::vector<float> samplesOf (const std::string& payload)
{
    // Whole floats only, in this machine's byte order: a 10-byte payload gives 2 floats and drops
    // its last 2 bytes. memcpy avoids reading floats from unaligned bytes.
    std::vector<float> samples (payload.size() / sizeof (float));
    std::memcpy (samples.data(), payload.data(), samples.size() * sizeof (float));
    return samples;
}
