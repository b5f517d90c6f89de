/*
 * Drives HandshakeRequest through whole requests, requests split over several reads, and reads
 * that run past the size bound, and compares each answer byte for byte with the texts from
 * HandshakeTexts.h. Each case builds a fresh request, feeds it with append, checks what append and
 * isComplete report, and only then calls makeAnswer, which is the order the reader is used in. The
 * checks pin which origins are accepted, where a takeover marker counts, when OPTIONS turns a
 * request into a preflight, and how many bytes the reader keeps.
 */
#include "HandshakeTexts.h"

#include "bridge/Handshake.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace handshake_texts;

// Found by GoogleTest's printer, so that a wrong kind reads as a name.
void PrintTo (AnswerKind kind, std::ostream* out)
{
    *out << (kind == AnswerKind::upgrade ? "upgrade" : kind == AnswerKind::preflight ? "preflight" : "refusal");
}

namespace
{
// Copies exactly getNumBytesAsUTF8 bytes, so an answer's length is compared in bytes rather than
// characters, and a zero byte cannot cut it short.
std::string bytesOf (const juce::String& text) { return std::string (text.toRawUTF8(), text.getNumBytesAsUTF8()); }

// Feeds the whole string, embedded zero bytes included, because the size comes from the string and
// not from a terminator. It returns what append returns, which the tests read as whether the
// request is now complete.
bool appendText (HandshakeRequest& request, const std::string& bytes)
{
    return request.append (bytes.data(), bytes.size());
}
} // namespace

//==============================================================================
// A whole request, as one read brings it.
TEST (HandshakeRequest, AnswersEachRequestByteForByte)
{
    // One request sent in a single read, with everything its answer must carry.
    struct Case
    {
        const char* label;
        std::string request;
        std::string answer;
        size_t answerLength;
        AnswerKind kind;
        // Expected only for upgrades whose request line holds the exact lower-case marker;
        // refusals and preflights never carry it.
        bool takeover;
    };

    // The cases show the rules. The first line is taken as the request line whatever it holds, so
    // an Origin line placed first is not read as a header and its own takeover text counts. Only a
    // request line starting with upper-case OPTIONS is a preflight. The first of repeated Key or
    // Origin headers wins. A name with a blank before its colon, a line starting with a blank, or
    // anything after the blank line is not read as a header. A lone CR ends a line.
    const std::vector<Case> cases = {
        { "upgrade", standardRequest, upgradeAnswer (sampleAccept), 129, AnswerKind::upgrade, false },
        { "upgrade from the development origin",
          upgradeRequest ("GET / HTTP/1.1", "https://quorvane-dev.firebaseapp.com"),
          upgradeAnswer (sampleAccept),
          129,
          AnswerKind::upgrade,
          false },
        { "takeover in the query",
          upgradeRequest ("GET /session?takeover=1 HTTP/1.1", "https://quorvane.app"),
          upgradeAnswer (sampleAccept),
          129,
          AnswerKind::upgrade,
          true },
        { "takeover marker starting a longer value",
          upgradeRequest ("GET /session?a=b&takeover=10 HTTP/1.1", "http://localhost:5173"),
          upgradeAnswer (sampleAccept),
          129,
          AnswerKind::upgrade,
          true },
        { "takeover marker in other case",
          upgradeRequest ("GET /session?Takeover=1 HTTP/1.1", "https://quorvane.app"),
          upgradeAnswer (sampleAccept),
          129,
          AnswerKind::upgrade,
          false },
        { "takeover marker only in a header",
          upgradeRequest ("GET /session HTTP/1.1", "https://quorvane.app", "X-Mode: takeover=1\r\n"),
          upgradeAnswer (sampleAccept),
          129,
          AnswerKind::upgrade,
          false },
        { "any method but OPTIONS",
          upgradeRequest ("POST /anything HTTP/1.0", "https://quorvane.app"),
          upgradeAnswer (sampleAccept),
          129,
          AnswerKind::upgrade,
          false },
        { "lower-case options is no preflight",
          upgradeRequest ("options /session HTTP/1.1", "https://quorvane.app"),
          upgradeAnswer (sampleAccept),
          129,
          AnswerKind::upgrade,
          false },
        { "single-character key",
          "GET / HTTP/1.1\r\nOrigin: http://localhost\r\nSec-WebSocket-Key: x\r\n\r\n",
          upgradeAnswer (keyXAccept),
          129,
          AnswerKind::upgrade,
          false },
        { "key trimmed before hashing",
          "GET / HTTP/1.1\r\nOrigin: http://localhost\r\nSec-WebSocket-Key: \t " + sampleKey + " \t\r\n\r\n",
          upgradeAnswer (sampleAccept),
          129,
          AnswerKind::upgrade,
          false },
        { "header names in any case",
          "GET / HTTP/1.1\r\norigin: http://127.0.0.1:8080\r\nSEC-WEBSOCKET-KEY: abc\r\n\r\n",
          upgradeAnswer (keyAbcAccept),
          129,
          AnswerKind::upgrade,
          false },
        { "first of two keys",
          "GET / HTTP/1.1\r\nOrigin: http://localhost\r\nSec-WebSocket-Key: x\r\nSec-WebSocket-Key: abc\r\n\r\n",
          upgradeAnswer (keyXAccept),
          129,
          AnswerKind::upgrade,
          false },
        { "first of two origins, accepted",
          "GET / HTTP/1.1\r\nOrigin: http://localhost\r\nOrigin: null\r\nSec-WebSocket-Key: abc\r\n\r\n",
          upgradeAnswer (keyAbcAccept),
          129,
          AnswerKind::upgrade,
          false },
        { "first of two origins, refused",
          "GET / HTTP/1.1\r\nOrigin: null\r\nOrigin: http://localhost\r\nSec-WebSocket-Key: abc\r\n\r\n",
          refusal,
          64,
          AnswerKind::refusal,
          false },
        { "no request line: the origin header comes first",
          "Origin: http://localhost:1/?takeover=1\r\nSec-WebSocket-Key: abc\r\n\r\n",
          upgradeAnswer (keyAbcAccept),
          129,
          AnswerKind::upgrade,
          true },
        { "empty request line",
          "\r\nOrigin: http://localhost\r\nSec-WebSocket-Key: abc\r\n\r\n",
          upgradeAnswer (keyAbcAccept),
          129,
          AnswerKind::upgrade,
          false },
        { "lines broken by lone CRs",
          "GET / HTTP/1.1\rOrigin: http://localhost\rSec-WebSocket-Key: abc\r\n\r\n",
          upgradeAnswer (keyAbcAccept),
          129,
          AnswerKind::upgrade,
          false },
        { "bytes that are not UTF-8 in another header",
          "GET / HTTP/1.1\r\nX-Junk: \xff\xfe\xc3\r\nOrigin: http://localhost\r\nSec-WebSocket-Key: abc\r\n\r\n",
          upgradeAnswer (keyAbcAccept),
          129,
          AnswerKind::upgrade,
          false },
        { "overlong, surrogate and too-large characters in another header",
          "GET / HTTP/1.1\r\nX-Junk: \xf0\x8a\x8a\x8a\xe0\x80\x80\xed\xa0\x80\xf4\x90\x80\x80\r\n"
          "Origin: http://localhost\r\nSec-WebSocket-Key: abc\r\n\r\n",
          upgradeAnswer (keyAbcAccept),
          129,
          AnswerKind::upgrade,
          false },
        { "overlong characters in the origin",
          "GET / HTTP/1.1\r\nOrigin: http://localhost\xf0\x8a\x8a\x8a\r\nSec-WebSocket-Key: abc\r\n\r\n",
          refusal,
          64,
          AnswerKind::refusal,
          false },
        { "preflight from an accepted origin",
          "OPTIONS /session HTTP/1.1\r\nOrigin: http://localhost:5173\r\nAccess-Control-Request-Method: GET\r\n"
          "Access-Control-Request-Private-Network: true\r\n\r\n",
          openPreflight ("http://localhost:5173"),
          208 + 21,
          AnswerKind::preflight,
          false },
        { "preflight echoes the trimmed origin",
          "OPTIONS * HTTP/1.1\r\nOrigin: \t https://quorvane.web.app \t\r\n\r\n",
          openPreflight ("https://quorvane.web.app"),
          208 + 24,
          AnswerKind::preflight,
          false },
        { "preflight with a key and a takeover",
          "OPTIONS /?takeover=1 HTTP/1.1\r\nOrigin: https://quorvane.app\r\nSec-WebSocket-Key: abc\r\n\r\n",
          openPreflight ("https://quorvane.app"),
          208 + 20,
          AnswerKind::preflight,
          false },
        { "OPTIONS as a prefix",
          "OPTIONSX / HTTP/1.1\r\nOrigin: http://localhost\r\n\r\n",
          openPreflight ("http://localhost"),
          208 + 16,
          AnswerKind::preflight,
          false },
        { "preflight from a refused origin",
          "OPTIONS /session HTTP/1.1\r\nOrigin: https://quorvane.app/\r\nSec-WebSocket-Key: abc\r\n\r\n",
          closedPreflight,
          65,
          AnswerKind::preflight,
          false },
        { "preflight without an origin",
          "OPTIONS /session HTTP/1.1\r\n\r\n",
          closedPreflight,
          65,
          AnswerKind::preflight,
          false },
        { "no key", "GET / HTTP/1.1\r\nOrigin: https://quorvane.app\r\n\r\n", refusal, 64, AnswerKind::refusal, false },
        { "key of white space",
          "GET / HTTP/1.1\r\nOrigin: https://quorvane.app\r\nSec-WebSocket-Key: \t \r\n\r\n",
          refusal,
          64,
          AnswerKind::refusal,
          false },
        { "refused origin",
          upgradeRequest ("GET /session?takeover=1 HTTP/1.1", "https://example.com"),
          refusal,
          64,
          AnswerKind::refusal,
          false },
        { "no origin", "GET / HTTP/1.1\r\nSec-WebSocket-Key: abc\r\n\r\n", refusal, 64, AnswerKind::refusal, false },
        { "blank before the colon",
          "GET / HTTP/1.1\r\nOrigin : http://localhost\r\nSec-WebSocket-Key: abc\r\n\r\n",
          refusal,
          64,
          AnswerKind::refusal,
          false },
        { "header line starting with a blank",
          "GET / HTTP/1.1\r\n Origin: http://localhost\r\nSec-WebSocket-Key: abc\r\n\r\n",
          refusal,
          64,
          AnswerKind::refusal,
          false },
        { "folded origin is not joined",
          "GET / HTTP/1.1\r\nOrigin:\r\n http://localhost\r\nSec-WebSocket-Key: abc\r\n\r\n",
          refusal,
          64,
          AnswerKind::refusal,
          false },
        { "headers after the blank line do not count",
          "GET / HTTP/1.1\r\nSec-WebSocket-Key: abc\r\n\r\nOrigin: http://localhost\r\n\r\n",
          refusal,
          64,
          AnswerKind::refusal,
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // A fresh reader for each case, so no bytes from an earlier case carry over.
        HandshakeRequest request;

        EXPECT_TRUE (appendText (request, c.request)); // answered at once, not at the time limit
        EXPECT_TRUE (request.isComplete());

        // Called here only after the request is complete; the split-read test below also calls it
        // on incomplete requests, as happens at the time limit.
        const auto answer = request.makeAnswer();
        EXPECT_EQ (answer.kind, c.kind);
        EXPECT_EQ (answer.takeover, c.takeover);
        EXPECT_EQ (bytesOf (answer.text), c.answer);
        EXPECT_EQ (bytesOf (answer.text).size(), c.answerLength);
    }
}

// Requests in several reads: each is complete only once its last piece is in,
// or not at all, and then answered at the time limit as it stands.
TEST (HandshakeRequest, JoinsReadsAndIsCompleteOnlyAtTheHeadEndOrPastTheBound)
{
    // A request spread over several reads, and whether the last read completes it.
    struct Case
    {
        const char* label;
        std::vector<std::string> pieces;
        // If completeAtEnd is false, append returns false for every piece and isComplete stays
        // false.
        bool completeAtEnd; // otherwise answered only at the time limit
        std::string answer;
        AnswerKind kind;
    };

    // Each byte of the standard request becomes its own read, so the head end CR LF CR LF must be
    // found across four separate appends.
    std::vector<std::string> byteByByte;

    for (const auto c : standardRequest)
        byteByByte.push_back (std::string (1, c));

    // Splits the standard request so that its last fromEnd bytes come in a second read. With
    // fromEnd 3 the first read ends in CR, so the head end must be found across the join.
    const auto splitFromEnd = [] (size_t fromEnd) -> std::vector<std::string>
    {
        const auto split = standardRequest.size() - fromEnd;
        return { standardRequest.substr (0, split), standardRequest.substr (split) };
    };

    // A one-byte string holding a zero byte, so it can be joined into requests without ending them
    // as a C string would.
    const std::string zero (1, '\0');
    // Here the head end comes after the zero byte. The cases show it is then not found, so the
    // request completes only once padding takes it past 8192 bytes. The key, read before the zero,
    // still earns an upgrade.
    const std::string headEndBehindZero =
        "GET / HTTP/1.1\r\nOrigin: http://localhost\r\nSec-WebSocket-Key: abc\r\nX-Note: a" + zero + "b\r\n\r\n";
    // Here the key comes after the zero byte and is not read, so the same padded request is
    // refused.
    const std::string keyBehindZero =
        "GET / HTTP/1.1\r\nOrigin: http://localhost\r\n" + zero + "Sec-WebSocket-Key: abc\r\n\r\n";
    // Returns only the padding that brings a request to 8193 bytes, one past the bound. It
    // requires the request to be shorter than 8193 bytes.
    const auto padTo8193 = [] (const std::string& request) { return std::string (8193 - request.size(), 'a'); };

    // Already 8193 bytes with no head end, so only the bound can end it.
    const auto padded = paddedHead();

    // An incomplete request is answered from what has arrived. Lines ending in LF alone, or a head
    // without its final empty line, still yield an upgrade when their headers are good. No bytes
    // at all yield a refusal. 8192 bytes leave the reader waiting; 8193 end it.
    const std::vector<Case> cases = {
        { "byte by byte", byteByByte, true, upgradeAnswer (sampleAccept), AnswerKind::upgrade },
        { "split after CR", splitFromEnd (3), true, upgradeAnswer (sampleAccept), AnswerKind::upgrade },
        { "split after CR LF", splitFromEnd (2), true, upgradeAnswer (sampleAccept), AnswerKind::upgrade },
        { "split after CR LF CR", splitFromEnd (1), true, upgradeAnswer (sampleAccept), AnswerKind::upgrade },

        { "8192 bytes keep reading",
          { padded.substr (0, 8192), padded.substr (8192) },
          true,
          upgradeAnswer (keyAbcAccept),
          AnswerKind::upgrade },
        { "8193 bytes end it", { padded }, true, upgradeAnswer (keyAbcAccept), AnswerKind::upgrade },

        { "zero byte: head end behind it",
          { headEndBehindZero, padTo8193 (headEndBehindZero) },
          true,
          upgradeAnswer (keyAbcAccept),
          AnswerKind::upgrade },
        { "zero byte: key behind it",
          { keyBehindZero, padTo8193 (keyBehindZero) },
          true,
          refusal,
          AnswerKind::refusal },

        { "nothing arrived", {}, false, refusal, AnswerKind::refusal },
        { "lines ending in LF alone",
          { "GET / HTTP/1.1\nOrigin: http://localhost\nSec-WebSocket-Key: abc\n\n" },
          false,
          upgradeAnswer (keyAbcAccept),
          AnswerKind::upgrade },
        { "last empty line missing",
          { "GET / HTTP/1.1\r\nOrigin: http://localhost\r\nSec-WebSocket-Key: abc\r\n" },
          false,
          upgradeAnswer (keyAbcAccept),
          AnswerKind::upgrade },
        { "peer that never stops sending",
          { "GET / HTTP/1.1\r\nOrigin: http://localhost\r\nSec-WebSocket-Key: abc\r\nX-Pad: ", "a", "a", "a" },
          false,
          upgradeAnswer (keyAbcAccept),
          AnswerKind::upgrade },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        HandshakeRequest request;

        for (size_t i = 0; i < c.pieces.size(); ++i)
        {
            const auto isLast = i + 1 == c.pieces.size();
            // append must report completion only on the last piece, and only when that piece
            // completes the request; every earlier piece reports false.
            EXPECT_EQ (appendText (request, c.pieces[i]), isLast && c.completeAtEnd) << "after piece " << i;
        }

        EXPECT_EQ (request.isComplete(), c.completeAtEnd);

        const auto answer = request.makeAnswer();
        EXPECT_EQ (answer.kind, c.kind);
        // None of these requests holds a takeover marker, so takeover stays false even for answers
        // made at the time limit.
        EXPECT_FALSE (answer.takeover);
        EXPECT_EQ (bytesOf (answer.text), c.answer);
    }
}

// The reader keeps what the handshake would have read and nothing more: one read
// past the bound at most, and nothing once the request is complete.
TEST (HandshakeRequest, KeepsNoBytesPastOneReadBeyondTheBoundOrAfterTheRequest)
{
    // Pieces appended in order, and how many bytes the reader should keep afterwards.
    struct Case
    {
        const char* label;
        std::vector<std::string> pieces;
        // Bytes held once all pieces are in. A piece that crosses the bound is kept only up to
        // maxBufferedBytes, and pieces that arrive after the request is complete add nothing.
        size_t keptBytes;
        std::string answer;
    };

    const auto padded = paddedHead();
    // Longer than any bound used here, so a single piece carrying it must be cut.
    const std::string longPad (12000, 'a');
    // Complete but refused. The good request that follows must neither be kept nor change the
    // refusal.
    const std::string refusedRequest = "GET / HTTP/1.1\r\nOrigin: https://example.com\r\n\r\n";

    // "8193 bytes, then more" keeps exactly 8193 because the first piece already completed the
    // request. "bytes after the head end" keeps its 11 extra bytes because they came in the same
    // read as the head end.
    const std::vector<Case> cases = {
        { "one large piece", { padded + longPad }, HandshakeRequest::maxBufferedBytes, upgradeAnswer (keyAbcAccept) },
        { "bound reached by the second piece",
          { padded.substr (0, 8000), padded.substr (8000) + longPad },
          HandshakeRequest::maxBufferedBytes,
          upgradeAnswer (keyAbcAccept) },
        { "8193 bytes, then more", { padded, longPad }, 8193, upgradeAnswer (keyAbcAccept) },
        { "bytes after the head end in the same piece",
          { standardRequest + "early bytes" },
          standardRequest.size() + 11,
          upgradeAnswer (sampleAccept) },
        { "a refused request, then a good one", { refusedRequest, standardRequest }, refusedRequest.size(), refusal },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        HandshakeRequest request;

        // append's result is not checked here; completion is checked once, after all pieces.
        for (const auto& piece : c.pieces)
            appendText (request, piece);

        EXPECT_TRUE (request.isComplete());
        EXPECT_EQ (request.getNumBytes(), c.keptBytes);
        // Holds for every case, whatever keptBytes says.
        EXPECT_LE (request.getNumBytes(), HandshakeRequest::maxBufferedBytes);
        EXPECT_EQ (bytesOf (request.makeAnswer().text), c.answer);
    }
}
