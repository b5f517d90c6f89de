#include "bridge/Utf8Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct PeerTextCase
{
    const char* label;
    std::string sent;     // the peer's bytes
    std::string expected; // the text's UTF-8 bytes
};

std::string bytesOf (const juce::String& text) { return std::string (text.toRawUTF8(), text.getNumBytesAsUTF8()); }
} // namespace

// Each ill-formed byte reads as '?' on its own; well-formed characters, the first and
// last of every encoding length and of each side of the surrogates, pass unchanged.
TEST (PeerText, OnlyWellFormedUtf8PassesAndEveryOtherByteReadsAsAQuestionMark)
{
    const std::vector<PeerTextCase> cases = {
        { "ASCII", "GET / HTTP/1.1", "GET / HTTP/1.1" },
        { "two-byte ends", "\xC2\x80\xDF\xBF", "\xC2\x80\xDF\xBF" },
        { "three-byte ends around the surrogates",
          "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF",
          "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF" },
        { "four-byte ends", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF" },
        { "overlong two-byte forms", "\xC0\xAF\xC1\xBF", "????" },
        { "overlong three-byte forms", "\xE0\x80\xAF\xE0\x9F\xBF", "??????" },
        { "overlong four-byte forms", "\xF0\x8A\x8A\x8A\xF0\x8F\xBF\xBF", "????????" },
        { "surrogates", "\xED\xA0\x80\xED\xBF\xBF", "??????" },
        { "above U+10FFFF", "\xF4\x90\x80\x80\xF5\x80\x80\x80", "????????" },
        { "cut short by an ASCII byte",
          "\xE2\x82"
          "A",
          "??A" },
        { "cut short by the end", "ab\xE2\x82", "ab??" },
        { "lone continuation bytes", "\x80\xBF", "??" },
        { "zero byte ends the text", std::string ("ab\0cd", 5), "ab" },
        { "header line with overlong characters",
          "Origin: http\xF0\x8A\x8A\x8A\xE0\x80\x80:1",
          "Origin: http???????:1" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto text = textFromPeerBytes (c.sent.data(), c.sent.size());
        EXPECT_EQ (bytesOf (text), c.expected);

        // The string steps the handshake takes over a header line: each copies as
        // many bytes as it sized for.
        const auto colon = c.expected.find (':');
        const auto tail = colon == std::string::npos ? std::string() : c.expected.substr (colon + 1);
        EXPECT_EQ (bytesOf (text.fromFirstOccurrenceOf (":", false, false)), tail);
        EXPECT_EQ (bytesOf (juce::String (text.getCharPointer())), c.expected);
    }
}
