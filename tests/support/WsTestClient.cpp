/*
 * Acts as a WebSocket client over a raw IPv4 socket to a port on 127.0.0.1. The socket connects in
 * blocking mode, then turns non-blocking. Every received byte is appended to rx: readHttpHead cuts
 * the HTTP head from it and takeFrame cuts whole frames. readFrame and readText pull in more
 * through receiveSome until their deadlines. The eof flag stays set once set, and takeFrame
 * tallies each frame's opcode and keeps the last close payload.
 */
#include "WsTestClient.h"

#include "Deadline.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;
} // namespace

WsTestClient::WsTestClient (int portToUse, int receiveBufferBytes, bool connectNow) : port (portToUse)
{
    fd = ::socket (AF_INET, SOCK_STREAM, 0);

    if (fd < 0)
        return;

    if (receiveBufferBytes > 0)
        ::setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof (receiveBufferBytes));

    const int one = 1;
    ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof (one));

    if (connectNow)
        connect();
}

bool WsTestClient::connect()
{
    if (fd < 0 || connectedOk)
        return connectedOk;

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    // Connecting before O_NONBLOCK is set lets the connect finish or fail here; sends and reads
    // after it never block.
    connectedOk = ::connect (fd, (sockaddr*) &address, sizeof (address)) == 0;
    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL, 0) | O_NONBLOCK);
    return connectedOk;
}

WsTestClient::~WsTestClient() { close(); }

int WsTestClient::localPort() const
{
    sockaddr_in address{};
    socklen_t length = sizeof (address);

    if (fd < 0 || ::getsockname (fd, (sockaddr*) &address, &length) != 0)
        return -1;

    // The system-chosen local port, which together with the bridge's port finds the bridge's side
    // through findAcceptedSocket.
    return ntohs (address.sin_port);
}

std::string WsTestClient::upgradeRequest (const std::string& target, const std::string& origin, const std::string& key)
{
    std::string request = "GET " + target +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n";

    // An empty origin or key leaves that header out, so a test can send a request without it.
    if (!origin.empty())
        request += "Origin: " + origin + "\r\n";

    if (!key.empty())
        request += "Sec-WebSocket-Key: " + key + "\r\n";

    return request + "\r\n";
}

bool WsTestClient::sendBytes (const std::string& bytes, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    size_t sent = 0;

    while (fd >= 0 && sent < bytes.size())
    {
        const auto n = ::send (fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);

        if (n > 0)
        {
            sent += (size_t) n;
            continue;
        }

        // A send that takes nothing, EAGAIN or EINTR waits for room until the deadline; any other
        // error fails at once.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;

        pollfd p{ fd, POLLOUT, 0 };

        if (msLeft (deadline) == 0 || ::poll (&p, 1, msLeft (deadline)) <= 0)
            return false;
    }

    return fd >= 0;
}

bool WsTestClient::receiveSome (int timeoutMs)
{
    if (fd < 0 || eof)
        return false;

    pollfd p{ fd, POLLIN, 0 };

    if (::poll (&p, 1, timeoutMs) <= 0)
        return false;

    char buffer[65536];
    const auto n = ::recv (fd, buffer, sizeof (buffer), 0);

    if (n > 0)
    {
        rx.append (buffer, (size_t) n);
        return true;
    }

    // Zero bytes means the peer closed, and any error other than a retry also counts as the end;
    // either makes later calls return false at once.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        eof = true;

    return false;
}

bool WsTestClient::hasIncoming (int timeoutMs)
{
    if (fd < 0)
        return false;

    pollfd p{ fd, POLLIN, 0 };
    // Only looks and reads nothing; a closed peer or an error also counts as incoming.
    return ::poll (&p, 1, timeoutMs) > 0;
}

bool WsTestClient::upgrade (const std::string& target, int timeoutMs)
{
    if (!sendBytes (upgradeRequest (target)))
        return false;

    // Only the status line is checked; frames that came right after the head stay in rx for
    // readFrame.
    return readHttpHead (timeoutMs).rfind ("HTTP/1.1 101 Switching Protocols\r\n", 0) == 0;
}

std::string WsTestClient::readHttpHead (int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        const auto end = rx.find ("\r\n\r\n");

        if (end != std::string::npos)
        {
            auto head = rx.substr (0, end + 4);
            rx.erase (0, end + 4);
            return head;
        }

        if (eof || msLeft (deadline) == 0)
        {
            // At end of file or time-out, whatever partial head arrived is returned and dropped
            // from rx, which is an empty string if nothing came.
            auto partial = rx;
            rx.clear();
            return partial;
        }

        receiveSome (msLeft (deadline));
    }
}

std::string WsTestClient::encodeFrame (int opcode, const std::string& payload, bool masked, bool fin)
{
    std::string frame;
    frame += (char) ((fin ? 0x80 : 0x00) | (opcode & 0x0f));

    const auto maskBit = masked ? 0x80 : 0x00;
    const auto length = (uint64_t) payload.size();

    // A 300-byte payload gets the marker 126 (with the mask bit when masked) and then the bytes
    // 0x01 0x2C; 65536 bytes or more take 127 and eight length bytes, most significant first.
    if (length < 126)
    {
        frame += (char) (maskBit | (int) length);
    }
    else if (length < 65536)
    {
        frame += (char) (maskBit | 126);
        frame += (char) (length >> 8);
        frame += (char) (length & 0xff);
    }
    else
    {
        frame += (char) (maskBit | 127);

        for (int shift = 56; shift >= 0; shift -= 8)
            frame += (char) ((length >> shift) & 0xff);
    }

    // masked and fin come from the caller, so a test can send unmasked client frames or fragments.
    if (!masked)
        return frame + payload;

    const unsigned char key[4] = { 0x37, 0xfa, 0x21, 0x3d };
    frame.append ((const char*) key, 4);

    for (size_t i = 0; i < payload.size(); ++i)
        frame += (char) (payload[i] ^ key[i % 4]);

    return frame;
}

bool WsTestClient::sendFrame (int opcode, const std::string& payload, bool masked, bool fin)
{
    return sendBytes (encodeFrame (opcode, payload, masked, fin));
}

std::optional<WsTestClient::Frame> WsTestClient::takeFrame()
{
    if (rx.size() < 2)
        return std::nullopt;

    const auto* bytes = reinterpret_cast<const unsigned char*> (rx.data());
    uint64_t length = bytes[1] & 0x7f;
    size_t header = 2;

    if (length == 126)
    {
        if (rx.size() < 4)
            return std::nullopt;

        length = ((uint64_t) bytes[2] << 8) | bytes[3];
        header = 4;
    }
    else if (length == 127)
    {
        if (rx.size() < 10)
            return std::nullopt;

        length = 0;

        for (int i = 2; i < 10; ++i)
            length = (length << 8) | bytes[i];

        header = 10;
    }

    // Server frames are never masked: a mask bit surfaces as an impossible opcode,
    // and the stream cannot be parsed past it.
    if ((bytes[1] & 0x80) != 0)
    {
        rx.clear();
        return Frame{ -1, true, {} };
    }

    // Until the whole frame has arrived rx stays untouched, so a later call, after more bytes,
    // picks up the same frame.
    if (rx.size() < header + length)
        return std::nullopt;

    Frame frame{ bytes[0] & 0x0f, (bytes[0] & 0x80) != 0, rx.substr (header, (size_t) length) };
    rx.erase (0, header + (size_t) length);
    ++opcodeCounts[frame.opcode];

    if (frame.opcode == closeFrame)
        closePayload = frame.payload;

    return frame;
}

std::optional<WsTestClient::Frame> WsTestClient::readFrame (int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        // Frames already buffered come out before any waiting, including frames that arrived
        // together with the HTTP head.
        if (auto frame = takeFrame())
            return frame;

        if (eof || msLeft (deadline) == 0)
            return std::nullopt;

        receiveSome (msLeft (deadline));
    }
}

std::optional<std::string> WsTestClient::readText (int timeoutMs) { return readTextContaining ({}, timeoutMs); }

std::optional<std::string> WsTestClient::readTextContaining (const std::string& fragment, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    // One deadline covers every frame read. Frames skipped here are consumed, though still
    // counted, and an empty fragment matches any text.
    while (auto frame = readFrame (msLeft (deadline)))
        if (frame->opcode == textFrame && frame->payload.find (fragment) != std::string::npos)
            return frame->payload;

    return std::nullopt;
}

bool WsTestClient::waitForEof (int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    while (!eof && msLeft (deadline) > 0)
    {
        receiveSome (msLeft (deadline));

        // Frames are taken and discarded as they come, which keeps rx small while still recording
        // their opcodes and any close payload.
        while (takeFrame())
        {
        }
    }

    return eof;
}

void WsTestClient::shutdownWrite()
{
    // Sends FIN only; the client can still read what the other side sends afterwards.
    if (fd >= 0)
        ::shutdown (fd, SHUT_WR);
}

void WsTestClient::reset()
{
    if (fd < 0)
        return;

    // Linger on with a zero time makes the close below send a reset instead of an orderly FIN.
    const linger abortive{ 1, 0 };
    ::setsockopt (fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof (abortive));
    close();
}

void WsTestClient::close()
{
    if (fd >= 0)
        ::close (fd);

    // With fd at -1, a second close, such as the destructor's after reset or close, does nothing.
    fd = -1;
}
