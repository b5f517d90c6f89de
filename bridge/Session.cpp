#include "bridge/BridgeServer.h"
#include "bridge/Framing.h"
#include "bridge/Handshake.h"
#include "bridge/Messages.h"
#include "bridge/SocketFlags.h"
#include "bridge/Utf8Text.h"

#include <algorithm>
#include <limits>

#if !JUCE_WINDOWS
#include <csignal>
#include <pthread.h>
#endif

// The bridge thread's body and its client sessions. Everything here runs on the
// bridge thread; what it shares with other threads is listed in BridgeServer.h.

namespace
{
constexpr int acceptRetryMs = 100;
// With no client the thread wakes this often to look at the stop request, in
// case stop() could not wake it with a connection (no descriptor left for one).
constexpr int idleWakeMs = 1000;
// While the host's blocks keep coming, their count is looked at this often, so a
// session's first transport knows within this long when they stopped.
constexpr int blockWatchMs = 100;
constexpr int clientWaitMs = 4;
constexpr int maxSamplesPerFrame = 2048;

void ignoreBrokenPipesOnThisThread()
{
#if !JUCE_WINDOWS
    // A send to a peer that has gone must fail like any other send, not raise
    // SIGPIPE in the host's process. Blocked for this thread only.
    sigset_t pipeSignal;
    sigemptyset (&pipeSignal);
    sigaddset (&pipeSignal, SIGPIPE);
    pthread_sigmask (SIG_BLOCK, &pipeSignal, nullptr);
#endif
}

// The handshake's wait for the request's next bytes; the stop request and the time
// limit are looked at between waits.
constexpr int readinessWaitMs = 100;

bool sendHttpText (juce::StreamingSocket& socket, const juce::String& text)
{
    const auto numBytes = text.getNumBytesAsUTF8();

    if (numBytes > (std::size_t) std::numeric_limits<int>::max())
        return false;

    return writeAll (socket, text.toRawUTF8(), (int) numBytes);
}
} // namespace

void BridgeServer::run()
{
    ignoreBrokenPipesOnThisThread();

    auto bound = false;

    {
        const juce::ScopedLock sl (listenerLock);

        // A stop that came before the binding found no port to wake.
        if (threadShouldExit())
            return;

        const auto ports = getPortRange();

        for (auto port = ports.first; port <= ports.last && !bound; ++port)
            bound = listener.createListener (port, "127.0.0.1");

        // A listener a child process could inherit, or whose accept could block,
        // is not one to serve on.
        if (bound && !prepareListener (listener))
        {
            listener.close();
            bound = false;
        }

        boundPort = bound ? listener.getBoundPort() : 0;
    }

    if (!bound)
    {
        state.store (noFreePort);
        return;
    }

    state.store (listening);

    while (!threadShouldExit())
    {
        // Sleeps until a connection is pending: a client, or stop()'s wake-up. A
        // host that has stopped calling leaves the thread asleep for longer.
        const auto blocksMoved = observeBlocks();
        const auto ready = listener.waitUntilReady (true, blocksMoved ? blockWatchMs : idleWakeMs);

        if (ready == 0)
            continue;

        // Never blocks: a connection gone since the wait leaves nothing to accept.
        auto client = ready > 0 ? acceptPending (listener) : nullptr;

        if (client == nullptr)
        {
            if (threadShouldExit())
                break;

            wait (acceptRetryMs);
            continue;
        }

        // With no session in progress a takeover request is served like any other.
        auto takeover = false;

        if (!performHandshake (*client, takeover))
        {
            client->close();
            continue;
        }

        while (client != nullptr && !threadShouldExit())
        {
            auto newcomer = serveClient (*client);

            client->close();
            clientConnected.store (false);
            sharing.store (false);
            state.store (listening);

            client = std::move (newcomer);
        }

        // A newcomer that took over just as the stop came is never served.
        if (client != nullptr)
            client->close();
    }

    const juce::ScopedLock sl (listenerLock);
    listener.close();
    boundPort = 0;
}

bool BridgeServer::performHandshake (juce::StreamingSocket& client, bool& takeover, std::uint32_t timeLimitMs)
{
    takeover = false;

    HandshakeRequest request;
    const auto startMs = millisecondClock();

    for (;;)
    {
        // Looked at before every wait so that stop() never waits on a silent peer.
        if (threadShouldExit())
            return false;

        observeBlocks();

        const auto elapsedMs = elapsedSince (startMs);

        if (elapsedMs >= timeLimitMs)
            break;

        // The last wait ends with the time limit, not up to a whole wait after it.
        const auto waitMs = (int) std::min ((std::uint32_t) readinessWaitMs, timeLimitMs - elapsedMs);
        const auto ready = client.waitUntilReady (true, waitMs);

        // A socket in error will not become readable: no answer can reach it either.
        if (ready < 0)
            return false;

        if (ready == 0)
            continue;

        char block[HandshakeRequest::readBlockBytes];

        // Not blocking: this also leaves the connection non-blocking for good.
        const auto numRead = client.read (block, HandshakeRequest::readBlockBytes, false);

        if (numRead <= 0 || numRead > HandshakeRequest::readBlockBytes)
            return false;

        if (request.append (block, (std::size_t) numRead))
            break;
    }

    // At the time limit, what has arrived is answered as if it were the whole request.
    const auto answer = request.makeAnswer();

    if (answer.kind != AnswerKind::upgrade)
    {
        sendHttpText (client, answer.text);
        return false;
    }

    takeover = answer.takeover;
    return sendHttpText (client, answer.text);
}

std::unique_ptr<juce::StreamingSocket> BridgeServer::serveClient (juce::StreamingSocket& client)
{
    clientFrames.clear();
    emptyQueue();
    sentSampleRate = announcedRate (sampleRate.load(), sentSampleRate);

    // Only after the queue is empty, so the client never gets audio of a session before it.
    clientConnected.store (true);
    state.store (connected);

    if (!sendTextFrame (client, makeHelloMessage (false)))
        return nullptr;

    // Whatever followed a half-sent frame would be read as part of it.
    if (!sendTextFrame (client, makeTransportMessage (true)))
        return nullptr;

    std::vector<float> sendBuffer ((size_t) maxSamplesPerFrame, 0.0f);

    while (!threadShouldExit())
    {
        if (listener.waitUntilReady (true, 0) == 1)
        {
            if (auto newcomer = acceptPending (listener))
            {
                // Holds the stream up until this handshake ends, so a newcomer gets
                // a short time limit; it also gives up on a stop request.
                auto takeover = false;

                if (performHandshake (*newcomer, takeover, newcomerTimeLimitMs))
                {
                    if (takeover)
                    {
                        // A Close only behind a whole "taken": otherwise it could land
                        // inside the half that went out.
                        if (sendTextFrame (client, makeTakenMessage()))
                            sendCloseFrame (client, closeNormal);

                        return newcomer;
                    }

                    sendTextFrame (*newcomer, makeHelloMessage (true));
                }

                newcomer->close();
            }
        }

        const auto readable = client.waitUntilReady (true, clientWaitMs);

        if (readable < 0)
            return nullptr;

        if (readable > 0 && !pumpClientInput (client))
            return nullptr;

        // A rate that is not a finite positive number counts as no change.
        const auto rate = announcedRate (sampleRate.load(), sentSampleRate);

        if (!juce::exactlyEqual (rate, sentSampleRate))
        {
            sentSampleRate = rate;
            emptyQueue();

            if (!sendTextFrame (client, makeFormatMessage (rate)))
                return nullptr;
        }

        const auto transport = makeTransportMessage (false);

        if (transport.isNotEmpty() && !sendTextFrame (client, transport))
            return nullptr;

        // Counted once: what arrives during the drain waits for the next pass.
        // Samples go out as they lie in the queue, little-endian on every target.
        for (auto remaining = getReadySamples(); remaining > 0;)
        {
            const auto count = std::min (remaining, maxSamplesPerFrame);
            readSamples (sendBuffer.data(), count);

            if (!sendFrame (client, binaryFrame, sendBuffer.data(), (std::uint64_t) count * sizeof (float)))
                return nullptr;

            remaining -= count;
        }
    }

    // Only a stop request leaves the loop: the plug-in is going away.
    sendCloseFrame (client, closeGoingAway);
    return nullptr;
}

bool BridgeServer::pumpClientInput (juce::StreamingSocket& client)
{
    // One read per call; every frame it completes is acted on before returning.
    std::uint8_t chunk[FrameReader::readSize];
    const auto numRead = client.read (chunk, (int) FrameReader::readSize, false);

    if (numRead <= 0)
        return false;

    clientFrames.append (chunk, (std::size_t) numRead);

    FrameReader::Frame frame;

    for (;;)
    {
        switch (clientFrames.next (frame))
        {
            case FrameReader::Status::needMore:
                return true;

            case FrameReader::Status::tooLong:
                sendCloseFrame (client, closeTooBig);
                return false;

            case FrameReader::Status::frame:
                break;
        }

        const auto& payload = frame.payload;

        switch (frame.opcode)
        {
            case closeFrame:
                // The peer's status code goes back when we may send it; its reason never does.
                sendCloseFrame (client, closeReplyCode (payload.data(), payload.size()));
                return false;

            case pingFrame:
                if (!sendFrame (client, pongFrame, payload.data(), payload.size()))
                    return false;
                break;

            case textFrame:
                handleTextMessage (textFromPeerBytes (payload.data(), payload.size()));
                break;

            default:
                // Continuations, binary, pongs and reserved opcodes carry nothing for us.
                break;
        }
    }
}

//==============================================================================
// The messages of a session.

juce::String BridgeServer::makeHelloMessage (bool busy) const
{
    return makeHelloText ({ announcedRate (sampleRate.load(), sentSampleRate), hostName, busy });
}

juce::String BridgeServer::makeTransportMessage (bool force)
{
    const auto now = millisecondClock();
    const auto blocks = blockCount.load (std::memory_order_relaxed);
    const auto decision = transportPacer.next (now, playing.load(), blocks, force);

    if (!decision.due)
        return {};

    // Each field loaded once, apart from the others: a message may combine two blocks.
    TransportValues values;
    values.playing = decision.playing;
    values.ppq = ppq.load();
    values.barStartPpq = barStartPpq.load();
    values.num = timeSigNumerator.load();
    values.den = timeSigDenominator.load();
    values.bpm = bpm.load();
    return makeTransportText (values);
}

bool BridgeServer::observeBlocks()
{
    return transportPacer.observe (millisecondClock(), blockCount.load (std::memory_order_relaxed));
}

void BridgeServer::handleTextMessage (const juce::String& text)
{
    const auto status = StatusMessage::read (text);

    if (!status.has_value())
        return;

    sharing.store (status->isSharing());

    // sharing goes first, so the editor may briefly see the new flag beside the
    // old name; the look-up, the cut and the swap all stay inside the lock.
    const juce::ScopedLock sl (sessionLock);
    sessionName = status->getSongName();
}
