/*
 * Consumes a client's session on a thread of its own. run polls the socket in 20 ms slices until
 * stop clears running or the peer ends the stream, which sets ended. It keeps every sample of
 * binary frames, counts text frames mentioning "transport", and tracks the longest gap between
 * audio frames. The vector of samples is written only here, so it is read only after stop has
 * joined.
 */
#include "SessionReader.h"

#include "SessionTestHelpers.h"

#include <algorithm>
#include <optional>

SessionReader::SessionReader (std::unique_ptr<WsTestClient> sessionClient) : socket (std::move (sessionClient)) {}

SessionReader::~SessionReader() { stop(); }

void SessionReader::start()
{
    if (thread.joinable())
        return;

    running.store (true);
    thread = std::thread ([this] { run(); });
}

void SessionReader::stop()
{
    running.store (false);

    if (thread.joinable())
        thread.join();
}

void SessionReader::run()
{
    std::optional<SteadyClock::time_point> lastAudio;

    while (running.load())
    {
        const auto frame = socket->readFrame (20);

        if (!frame)
        {
            if (socket->sawEof())
            {
                ended.store (true);
                return;
            }

            continue;
        }

        if (frame->opcode == binaryFrame)
        {
            const auto now = SteadyClock::now();

            // The reset asked for by the test thread is taken here, so the gap before this frame
            // is not measured and lastAudio restarts from it.
            if (resetGap.exchange (false))
            {
                longestGap.store (0.0);
                lastAudio.reset();
            }

            if (lastAudio)
                longestGap.store (
                    std::max (longestGap.load(), std::chrono::duration<double, std::milli> (now - *lastAudio).count()));

            lastAudio = now;

            for (auto s : samplesOf (frame->payload))
                received.push_back (s);

            sampleCount.store ((std::int64_t) received.size());
        }
        else if (frame->opcode == textFrame && frame->payload.find ("\"transport\"") != std::string::npos)
        {
            transportCount.fetch_add (1);
        }
    }
}
