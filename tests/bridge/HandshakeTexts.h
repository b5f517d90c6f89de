#pragma once

#include <string>

/*  Requests a browser sends and the bridge's answers to them, byte for byte, for
    the request reader's tests and the handshake's tests over sockets.

    Threading contract: constants and pure functions; any thread.
*/
namespace handshake_texts
{
inline const std::string sampleKey = "dGhlIHNhbXBsZSBub25jZQ==";
inline const std::string sampleAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
inline const std::string keyAbcAccept = "zwKd5BnoWxQ6GxTxxSmBSHGHX9M=";
inline const std::string keyXAccept = "JVxkmtKFjDcI/Pm/AGPEKSN6wT8=";

inline const std::string refusal = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline const std::string closedPreflight = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

inline std::string openPreflight (const std::string& origin)
{
    return "HTTP/1.1 204 No Content\r\n"
           "Access-Control-Allow-Origin: " +
           origin +
           "\r\n"
           "Access-Control-Allow-Private-Network: true\r\n"
           "Access-Control-Allow-Methods: GET\r\n"
           "Access-Control-Allow-Headers: *\r\n"
           "Content-Length: 0\r\n"
           "Connection: close\r\n"
           "\r\n";
}

inline std::string upgradeAnswer (const std::string& acceptValue)
{
    return "HTTP/1.1 101 Switching Protocols\r\n"
           "Upgrade: websocket\r\n"
           "Connection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           acceptValue + "\r\n\r\n";
}

// A browser's upgrade request.
inline std::string
upgradeRequest (const std::string& requestLine, const std::string& origin, const std::string& extraHeaders = {})
{
    return requestLine +
           "\r\n"
           "Host: 127.0.0.1:47231\r\n"
           "Upgrade: websocket\r\n"
           "Connection: Upgrade\r\n"
           "Origin: " +
           origin +
           "\r\n"
           "Sec-WebSocket-Key: " +
           sampleKey +
           "\r\n"
           "Sec-WebSocket-Version: 13\r\n" +
           extraHeaders + "\r\n";
}

inline const std::string standardRequest = upgradeRequest ("GET /session HTTP/1.1", "https://quorvane.app");

// A head that lacks only its end, padded to exactly 8193 bytes, one past the bound.
inline std::string paddedHead()
{
    std::string request = "GET / HTTP/1.1\r\nOrigin: http://localhost\r\nSec-WebSocket-Key: abc\r\nX-Pad: ";
    request.append (8193 - request.size(), 'a');
    return request;
}
} // namespace handshake_texts
