/*
 * Measures a running bridge in real time and prints tables of latency, exactness, CPU, idle
 * wake-ups and stop() times. `stream` runs a producer that pushes index-stamped stereo blocks on
 * an absolute schedule, a reader that checks every sample in the client's binary frames and
 * timestamps each block's arrival, and an optional sleeper that records the machine's own timer
 * lateness. These threads share the atomics `producing` and `pushed` and per-block time vectors
 * that are read only after every thread is joined. CPU comes from the bridge thread's CPU clock,
 * and wake-ups come from its /proc context-switch counters. `main` runs a 48 kHz latency stream, a
 * 96 kHz soak, two idle watches and five stop cases, in that order, folding hard failures into one
 * flag.
 */
#include "BridgeServerProbe.h"
#include "LoopbackSockets.h"
#include "TestPorts.h"
#include "WsTestClient.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>

// The bridge measured live: a real bridge thread, a real client on a loopback
// socket and a producer at real-time pace, all on one steady clock. Exits non-zero
// when a stream lost or changed a sample, a stop outlasted the bridge's own time-out
// or a measurement could not be made.

namespace
{
using Clock = std::chrono::steady_clock;

// Negative when `to` comes before `from`.
double msBetween (Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli> (to - from).count();
}

struct Distribution
{
    double p50 = 0.0, p99 = 0.0, max = 0.0;
    size_t count = 0;
};

// Sorts its own copy and picks nearest-rank percentiles by rounding q·(n−1): with 10 values p50 is
// index 5 (4.5+0.5) and p99 is index 9 (8.91+0.5). An empty input keeps every field at zero with
// count 0.
Distribution distributionOf (std::vector<double> values)
{
    Distribution d;
    d.count = values.size();

    if (values.empty())
        return d;

    std::sort (values.begin(), values.end());
    const auto at = [&values] (double q) { return values[(size_t) (q * (double) (values.size() - 1) + 0.5)]; };
    d.p50 = at (0.50);
    d.p99 = at (0.99);
    d.max = values.back();
    return d;
}

//==============================================================================
// The bridge thread seen from outside: its CPU clock and, from /proc, its
// kernel thread id and how often it has been switched out.
std::int64_t threadCpuNs (const BridgeServer& bridge)
{
    // Returns -1 when no CPU clock can be had for the thread; callers treat a negative value as
    // "not measured".
    clockid_t clock{};

    if (pthread_getcpuclockid ((pthread_t) bridge.getThreadId(), &clock) != 0)
        return -1;

    timespec ts{};
    clock_gettime (clock, &ts);
    // Widened before multiplying, so large second counts do not overflow.
    return (std::int64_t) ts.tv_sec * 1000000000 + ts.tv_nsec;
}

std::string readFile (const std::string& path)
{
    std::ifstream in (path);
    // An unreadable file yields an empty string.
    return std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
}

// Scans every task of this process and returns the tid of the last one whose comm matches, or -1.
// The kernel keeps at most 15 characters of a thread name, so a longer name would never match.
int kernelThreadIdByName (const char* name)
{
    int found = -1;

    if (auto* dir = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (dir))
        {
            // Skips "." and "..".
            if (entry->d_name[0] == '.')
                continue;

            auto comm = readFile (std::string ("/proc/self/task/") + entry->d_name + "/comm");

            // comm ends in a newline, which would otherwise break the comparison.
            if (!comm.empty() && comm.back() == '\n')
                comm.pop_back();

            if (comm == name)
                found = std::atoi (entry->d_name);
        }

        closedir (dir);
    }

    return found;
}

// Every time the thread left the CPU, by its own wait or by preemption: each
// one is a wake-up when the thread runs again.
long contextSwitches (int tid)
{
    // An unreadable status file contributes 0, as does a missing key.
    const auto status = readFile ("/proc/self/task/" + std::to_string (tid) + "/status");
    long total = 0;

    for (const auto* key : { "voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:" })
        if (const auto at = status.find (key); at != std::string::npos)
            total += std::atol (status.c_str() + at + std::strlen (key));

    return total;
}

//==============================================================================
// A bridge listening on the first free port, with a client in session.
struct LiveSession
{
    BridgeServer bridge;
    // Created only by connectClient, after the bridge is listening.
    std::unique_ptr<WsTestClient> client;
    // Set by connectClient; stays 0 until then.
    int port = 0;

    // The rate is stored before start() so the thread sees it from its first pass.
    explicit LiveSession (double sampleRate)
    {
        bridge.sampleRate.store (sampleRate);
        bridge.start();
    }

    // Closes the client's socket before stopping the thread. timeOneStop has already called stop()
    // by the time this runs, so stop() is reached twice there.
    ~LiveSession()
    {
        client.reset();
        bridge.stop();
    }

    bool waitListening() { return BridgeServerProbe::waitForState (bridge, listening, 2000); }

    // False if the bridge is not listening within 2 s, if either text message takes over 2 s, or
    // if the bridge has not flagged the client.
    bool connectClient()
    {
        if (!waitListening())
            return false;

        port = BridgeServerProbe::port (bridge);
        client = std::make_unique<WsTestClient> (port);

        // The greeting and the first transport come before any audio.
        return client->upgrade() && client->readTextContaining ("\"hello\"", 2000).has_value() &&
               client->readTextContaining ("\"transport\"", 2000).has_value() && bridge.clientConnected.load();
    }
};

// Samples carry their own index, exact in float, so the client can tell a lost
// block from a changed sample.
constexpr std::int64_t indexWrap = std::int64_t (1) << 24;

// Every integer below 2^24 is exact in float, so values wrap to 0 after 16777216 samples: about
// 175 s of 96 kHz stereo.
float sampleAt (std::int64_t index) { return (float) (index % indexWrap); }

struct StreamResult
{
    // Set only from whether the CPU clock was readable; loss and count checks are left to main.
    bool ok = false;
    std::int64_t samplesPushed = 0, samplesReceived = 0;
    std::int64_t blocksDropped = 0, samplesChanged = 0;
    Distribution latencyMs, producerLatenessMs, sleeperLatenessMs;
    // -1 when either CPU reading failed.
    double bridgeCpuPercent = 0.0;
    // From the producer's start to its last push; the reader's drain after that is excluded.
    double seconds = 0.0;
};

// Streams `seconds` of interleaved stereo in blocks of `blockFrames` at the pace
// of `sampleRate`; with `withSleeper` a third thread sleeps in a 2.7 ms period and
// records how late the machine wakes it.
StreamResult stream (double sampleRate, int blockFrames, double seconds, bool withSleeper)
{
    StreamResult result;
    LiveSession live (sampleRate);

    if (!live.connectClient())
    {
        std::fprintf (stderr, "no session at %.0f Hz\n", sampleRate);
        return result;
    }

    // Interleaved stereo: two samples per frame.
    const auto blockSamples = 2 * blockFrames;
    // 128 frames at 48 kHz gives about 2.667 ms per block.
    const auto period = std::chrono::duration<double> (blockFrames / sampleRate);
    // 60 s at 48 kHz in 128-frame blocks gives 22500 blocks.
    const auto numBlocks = (size_t) (seconds * sampleRate / blockFrames);

    // Each slot is written once, by the producer or the reader, and read only after both threads
    // are joined. A default time_point in receivedAt marks a block that was dropped or never
    // completed.
    std::vector<Clock::time_point> pushedAt (numBlocks), receivedAt (numBlocks);
    std::vector<double> producerLateness, sleeperLateness;
    producerLateness.reserve (numBlocks);
    std::atomic<bool> producing{ true };
    // Samples pushed so far; the reader compares it with `expected` to know it has everything.
    std::atomic<std::int64_t> pushed{ 0 };

    auto& bridge = live.bridge;
    auto& client = *live.client;

    std::thread reader (
        [&]
        {
            // Counts samples without wrapping; only the comparison value wraps.
            std::int64_t expected = 0;
            size_t blocksDone = 0;
            auto quietSince = Clock::now();

            for (;;)
            {
                // A 50 ms time-out lets the loop recheck its exit conditions.
                auto frame = client.readFrame (50);

                if (!frame)
                {
                    if (client.sawEof())
                        break;

                    // Done once the producer has stopped and everything it pushed arrived,
                    // or nothing came for a second after it stopped.
                    if (!producing.load() &&
                        (expected >= pushed.load() || msBetween (quietSince, Clock::now()) > 1000.0))
                        break;

                    continue;
                }

                // Text frames such as transport messages carry no samples.
                if (frame->opcode != binaryFrame)
                    continue;

                const auto now = Clock::now();
                quietSince = now;
                // Trailing bytes short of a whole float are ignored.
                const auto count = frame->payload.size() / sizeof (float);

                for (size_t k = 0; k < count; ++k)
                {
                    float value;
                    // memcpy avoids unaligned or type-punned reads of the payload.
                    std::memcpy (&value, frame->payload.data() + k * sizeof (float), sizeof (float));

                    if (value != sampleAt (expected))
                    {
                        // Forward distance modulo the wrap. Example: with 256-sample blocks,
                        // expected 512 and a received 1024 give skipped 512, so two blocks are
                        // counted as dropped and expected jumps to 1024.
                        const auto skipped = ((std::int64_t) value - expected % indexWrap + indexWrap) % indexWrap;

                        // Only an integral value that lands a whole number of blocks ahead is read
                        // as a drop. Anything else is one changed sample, and expected still
                        // advances by one.
                        if (value == (float) (std::int64_t) value && skipped % blockSamples == 0)
                        {
                            // Whole blocks missing: the queue dropped them.
                            result.blocksDropped += skipped / blockSamples;
                            expected += skipped;

                            // Skipped blocks get an empty time so they stay out of the latency
                            // figures.
                            while (blocksDone < numBlocks && (std::int64_t) (blocksDone + 1) * blockSamples <= expected)
                                receivedAt[blocksDone++] = Clock::time_point{};
                        }
                        else
                        {
                            ++result.samplesChanged;
                        }
                    }

                    ++expected;
                    ++result.samplesReceived;

                    // A block counts as received when its last sample arrives, stamped with that
                    // frame's arrival time.
                    if (blocksDone < numBlocks && (std::int64_t) (blocksDone + 1) * blockSamples == expected)
                        receivedAt[blocksDone++] = now;
                }
            }
        });

    std::thread sleeper;

    if (withSleeper)
    {
        // Reserved for about one wake per 2.7 ms plus slack, so push_back rarely reallocates while
        // timing; 60 s reserves 22238.
        sleeperLateness.reserve ((size_t) (seconds / 0.0027) + 16);
        sleeper = std::thread (
            [&]
            {
                const auto sleepPeriod = std::chrono::microseconds (2700);
                auto next = Clock::now() + sleepPeriod;

                while (producing.load())
                {
                    std::this_thread::sleep_until (next);
                    // Lateness is measured against the scheduled time, and `next` advances by a
                    // fixed step, so the sleeper's schedule does not drift.
                    sleeperLateness.push_back (msBetween (next, Clock::now()));
                    next += sleepPeriod;
                }
            });
    }

    // The CPU window spans only the producer's run.
    const auto cpuBefore = threadCpuNs (bridge);
    const auto start = Clock::now();

    // The host's audio thread: blocks on an absolute schedule, so a late wake-up
    // is followed by blocks in quick succession, as a host catches up.
    std::thread producer (
        [&]
        {
            std::vector<float> block ((size_t) blockSamples);
            std::int64_t index = 0;

            for (size_t b = 0; b < numBlocks; ++b)
            {
                // Due times come from `start` and the block index, not the previous wake, so after
                // a late wake the following blocks find their times already past and go out at
                // once.
                const auto due = start + std::chrono::duration_cast<Clock::duration> (period * (double) b);
                std::this_thread::sleep_until (due);
                // Reserved for numBlocks entries, so this never reallocates.
                producerLateness.push_back (msBetween (due, Clock::now()));

                for (auto& s : block)
                    s = sampleAt (index++);

                // Stamped just before pushAudio, so latency includes the push itself.
                pushedAt[b] = Clock::now();
                bridge.pushAudio (block.data(), blockFrames);
                // Stored after the push, so the reader never waits for samples that were not
                // pushed.
                pushed.store (index);
            }

            producing.store (false);
        });

    // The producer is joined first, so the end time and the CPU reading exclude the reader's
    // drain.
    producer.join();
    const auto streamed = Clock::now();
    const auto cpuAfter = threadCpuNs (bridge);
    reader.join();

    if (sleeper.joinable())
        sleeper.join();

    result.seconds = msBetween (start, streamed) / 1000.0;
    result.samplesPushed = pushed.load();
    // Example: 0.6 s of thread CPU over 60 s gives 1 %.
    result.bridgeCpuPercent =
        cpuBefore >= 0 && cpuAfter >= 0 ? 100.0 * (double) (cpuAfter - cpuBefore) / (result.seconds * 1e9) : -1.0;

    std::vector<double> latencies;
    latencies.reserve (numBlocks);

    // Empty receive times, from drops or an early reader exit, are left out.
    for (size_t b = 0; b < numBlocks; ++b)
        if (receivedAt[b] != Clock::time_point{})
            latencies.push_back (msBetween (pushedAt[b], receivedAt[b]));

    result.latencyMs = distributionOf (std::move (latencies));
    result.producerLatenessMs = distributionOf (std::move (producerLateness));
    result.sleeperLatenessMs = distributionOf (std::move (sleeperLateness));
    result.ok = cpuBefore >= 0;
    return result;
}

//==============================================================================
// Wake-ups and CPU of a bridge that listens with no client, over `seconds`.
struct IdleResult
{
    bool ok = false;
    double wakeUpsPerSecond = 0.0;
    double cpuPercent = 0.0;
};

// Watches a running bridge thread for `seconds` while the caller's bridge waits.
IdleResult watchBridgeThread (const BridgeServer& bridge, double seconds)
{
    IdleResult result;
    // Must match the bridge thread's comm name exactly.
    const auto tid = kernelThreadIdByName ("Quorvane bridge");

    if (tid < 0)
        return result;

    // Let it settle into its wait first.
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    // Taken after the 200 ms settle, so start-up activity is not counted.
    const auto switchesBefore = contextSwitches (tid);
    const auto cpuBefore = threadCpuNs (bridge);
    std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
    const auto switchesAfter = contextSwitches (tid);
    const auto cpuAfter = threadCpuNs (bridge);

    result.ok = true;
    // Both voluntary and preempted switches count as wake-ups.
    result.wakeUpsPerSecond = (double) (switchesAfter - switchesBefore) / seconds;
    result.cpuPercent = 100.0 * (double) (cpuAfter - cpuBefore) / (seconds * 1e9);
    return result;
}

IdleResult measureIdle (double seconds)
{
    LiveSession live (48000.0);
    // An IdleResult with ok false when the bridge does not listen within 2 s.
    return live.waitListening() ? watchBridgeThread (live.bridge, seconds) : IdleResult{};
}

// The same for a session with nothing to send: the cost of the session loop's own
// passes, which every streaming second pays before it sends a byte.
IdleResult measureQuietSession (double seconds)
{
    LiveSession live (48000.0);
    // Needs a full session, greeting and transport included, before watching.
    return live.connectClient() ? watchBridgeThread (live.bridge, seconds) : IdleResult{};
}

//==============================================================================
// How long stop() takes from each state the bridge thread can be in.
enum class StopCase
{
    accepting,
    inSession,
    handshakeInProgress,
    sessionWithNewcomerHandshaking,
    afterNoFreePort,
};

const char* nameOf (StopCase c)
{
    switch (c)
    {
        case StopCase::accepting:
            return "waiting for a connection";
        case StopCase::inSession:
            return "in a session, streaming";
        case StopCase::handshakeInProgress:
            return "handshake in progress";
        case StopCase::sessionWithNewcomerHandshaking:
            return "in a session, a newcomer's handshake in progress";
        case StopCase::afterNoFreePort:
            return "after noFreePort";
    }

    return "";
}

// One trial's stop time in ms, or a negative value when the state was not reached.
double timeOneStop (StopCase c)
{
    // Declared before `live`, so the held ports stay bound until after the session is destroyed.
    std::vector<std::unique_ptr<PortHolder>> holders;

    const auto ports = BridgeServer::getPortRange();

    // Holds every free port in the range, so the bridge can find none to listen on.
    if (c == StopCase::afterNoFreePort)
        for (auto port = ports.first; port <= ports.last; ++port)
            if (canListenOn (port))
                holders.push_back (std::make_unique<PortHolder> (port));

    LiveSession live (48000.0);
    std::unique_ptr<WsTestClient> newcomer;
    // 256 samples is one 128-frame stereo block.
    std::vector<float> block (256, 0.25f);

    switch (c)
    {
        case StopCase::accepting:
            if (!live.waitListening())
                return -1.0;
            break;

        case StopCase::inSession:
            if (!live.connectClient())
                return -1.0;
            // One block is queued, so stop() is timed with audio pending.
            live.bridge.pushAudio (block.data(), 128);
            break;

        case StopCase::handshakeInProgress:
            if (!live.waitListening())
                return -1.0;
            newcomer = std::make_unique<WsTestClient> (BridgeServerProbe::port (live.bridge));
            // A request line and a header with no closing blank line, so the handshake never
            // completes.
            newcomer->sendBytes ("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
            break;

        case StopCase::sessionWithNewcomerHandshaking:
            if (!live.connectClient())
                return -1.0;
            newcomer = std::make_unique<WsTestClient> (live.port);
            // Only the request line, leaving the newcomer's handshake open beside the live
            // session.
            newcomer->sendBytes ("GET / HTTP/1.1\r\n");
            break;

        case StopCase::afterNoFreePort:
            if (!BridgeServerProbe::waitForState (live.bridge, noFreePort, 2000))
                return -1.0;
            break;
    }

    // Give the bridge thread time to settle into the state's wait.
    std::this_thread::sleep_for (std::chrono::milliseconds (30));

    // Only the stop() call itself is timed.
    const auto start = Clock::now();
    live.bridge.stop();
    const auto ms = msBetween (start, Clock::now());

    // A thread still running after stop() counts as a failed trial, the same as an unreached
    // state.
    return live.bridge.isThreadRunning() ? -1.0 : ms;
}

//==============================================================================
struct Options
{
    double streamSeconds = 60.0;
    double idleSeconds = 10.0;
    int stopTrials = 20;
};

// Reads arguments as key-value pairs; unknown keys are ignored, a trailing lone argument is
// dropped and atof gives 0 for text that is not a number.
Options parse (int argc, char** argv)
{
    Options o;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string key = argv[i];
        const auto value = std::atof (argv[i + 1]);

        if (key == "--seconds")
            o.streamSeconds = value;
        else if (key == "--idle-seconds")
            o.idleSeconds = value;
        else if (key == "--stop-trials")
            o.stopTrials = (int) value;
    }

    return o;
}

const char* verdict (bool met) { return met ? "met" : "MISSED"; }
} // namespace

int main (int argc, char** argv)
{
    // JUCE stays initialised for the whole run.
    const juce::ScopedJuceInitialiser_GUI juce;
    // Off the plug-in's own ports, which a DAW on this machine may hold.
    moveBridgesToFreeTestPorts();
    const auto options = parse (argc, argv);
    // Collects hard failures only; latency and CPU goals are printed as verdicts but do not set
    // it.
    auto failed = false;

    std::printf ("Live bridge measurements: %.0f s streams, %.0f s idle, %d stop trials per state, %u cores\n\n",
                 options.streamSeconds,
                 options.idleSeconds,
                 options.stopTrials,
                 std::thread::hardware_concurrency());

    //==========================================================================
    const auto latency = stream (48000.0, 128, options.streamSeconds, true);
    // Fails on any dropped block, changed sample, count mismatch or unreadable CPU clock.
    failed |= !latency.ok || latency.blocksDropped != 0 || latency.samplesChanged != 0 ||
              latency.samplesReceived != latency.samplesPushed;

    // The p99 budget follows the machine: a sleeper p99 of 0.08 ms gives 10.08 ms.
    const auto lateBudget = latency.sleeperLatenessMs.p99 + 10.0;
    std::printf ("| 48 kHz stereo, 128-frame blocks, %.1f s | p50 ms | p99 ms | max ms | goal |\n", latency.seconds);
    std::printf ("|---|---:|---:|---:|---|\n");
    std::printf ("| pushAudio to the client's frame (%zu blocks) | %.3f | %.3f | %.3f | p50 <= 5 ms: %s; p99 <= "
                 "%.3f ms: %s |\n",
                 latency.latencyMs.count,
                 latency.latencyMs.p50,
                 latency.latencyMs.p99,
                 latency.latencyMs.max,
                 verdict (latency.latencyMs.p50 <= 5.0),
                 lateBudget,
                 verdict (latency.latencyMs.p99 <= lateBudget));
    std::printf ("| machine timer lateness, 2.7 ms sleeper (%zu wakes) | %.3f | %.3f | %.3f | |\n",
                 latency.sleeperLatenessMs.count,
                 latency.sleeperLatenessMs.p50,
                 latency.sleeperLatenessMs.p99,
                 latency.sleeperLatenessMs.max);
    std::printf ("| producer lateness, its own schedule | %.3f | %.3f | %.3f | |\n",
                 latency.producerLatenessMs.p50,
                 latency.producerLatenessMs.p99,
                 latency.producerLatenessMs.max);
    std::printf ("\nblocks dropped %lld, samples changed %lld, samples %lld pushed / %lld received\n",
                 (long long) latency.blocksDropped,
                 (long long) latency.samplesChanged,
                 (long long) latency.samplesPushed,
                 (long long) latency.samplesReceived);
    // An unmeasured CPU (-1) prints MISSED.
    std::printf ("bridge thread CPU while streaming: %.3f %% of one core (goal <= 2 %%: %s)\n\n",
                 latency.bridgeCpuPercent,
                 verdict (latency.bridgeCpuPercent >= 0.0 && latency.bridgeCpuPercent <= 2.0));

    //==========================================================================
    const auto soak = stream (96000.0, 256, options.streamSeconds, false);
    // Also requires samplesPushed > 0, so a soak that never streamed is not called exact.
    const auto soakExact = soak.ok && soak.blocksDropped == 0 && soak.samplesChanged == 0 &&
                           soak.samplesReceived == soak.samplesPushed && soak.samplesPushed > 0;
    failed |= !soakExact;
    std::printf ("soak, 96 kHz stereo, 256-frame blocks, %.1f s: %lld samples pushed, %lld received, "
                 "%lld blocks dropped, %lld samples changed: %s\n",
                 soak.seconds,
                 (long long) soak.samplesPushed,
                 (long long) soak.samplesReceived,
                 (long long) soak.blocksDropped,
                 (long long) soak.samplesChanged,
                 soakExact ? "bit-exact" : "NOT EXACT");
    std::printf ("  latency p50 %.3f ms, p99 %.3f ms, max %.3f ms; bridge thread CPU %.3f %%\n\n",
                 soak.latencyMs.p50,
                 soak.latencyMs.p99,
                 soak.latencyMs.max,
                 soak.bridgeCpuPercent);

    //==========================================================================
    const auto quiet = measureIdle (options.idleSeconds);
    // Only a failed measurement fails the run; the wake-up goal is reported, not enforced.
    failed |= !quiet.ok;
    std::printf ("idle, listening with no client, %.0f s: %.2f wake-ups per second (goal <= 1: %s), CPU %.4f %%\n\n",
                 options.idleSeconds,
                 quiet.wakeUpsPerSecond,
                 verdict (quiet.ok && quiet.wakeUpsPerSecond <= 1.0),
                 quiet.cpuPercent);

    const auto quietSession = measureQuietSession (options.idleSeconds);
    failed |= !quietSession.ok;
    std::printf ("in a session with nothing to send, %.0f s: %.1f wake-ups per second, CPU %.3f %% of one core\n\n",
                 options.idleSeconds,
                 quietSession.wakeUpsPerSecond,
                 quietSession.cpuPercent);

    //==========================================================================
    std::printf ("| stop() from | trials | median ms | max ms | goal <= 150 ms |\n|---|---:|---:|---:|---|\n");

    // Each trial builds a fresh session, so trials do not share state.
    for (auto c : { StopCase::accepting,
                    StopCase::inSession,
                    StopCase::handshakeInProgress,
                    StopCase::sessionWithNewcomerHandshaking,
                    StopCase::afterNoFreePort })
    {
        std::vector<double> times;
        auto reached = true;

        for (int t = 0; t < options.stopTrials; ++t)
        {
            const auto ms = timeOneStop (c);

            // One unreached trial marks the whole state NOT REACHED; its other times are still
            // kept.
            if (ms < 0.0)
                reached = false;
            else
                times.push_back (ms);
        }

        // With no successful trials, count, median and max are all 0.
        const auto d = distributionOf (times);
        // The bridge promises to be gone within its 2000 ms stop time-out whatever happens.
        failed |= !reached || d.max > (double) BridgeServer::stopTimeoutMs;
        std::printf ("| %s | %zu | %.3f | %.3f | %s |\n",
                     nameOf (c),
                     d.count,
                     d.p50,
                     d.max,
                     reached ? verdict (d.max <= 150.0) : "NOT REACHED");
    }

    return failed ? 1 : 0;
}
