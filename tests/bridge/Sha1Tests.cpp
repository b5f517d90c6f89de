/*
 * Checks sha1() against digests fixed in advance, for messages whose lengths fall on either side
 * of SHA-1's 64-byte block and padding limits, for multibyte UTF-8 text, for a million bytes, and
 * for the WebSocket accept value. Each message goes in as a juce::String. Each digest comes back
 * as a MemoryBlock and is compared as lowercase hex, or as Base64 for the handshake case.
 */
#include "bridge/Sha1.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Expected digests were computed once with Python's hashlib, not with this code.
struct DigestCase
{
    // Printed through SCOPED_TRACE, so a failure names the case.
    const char* label;
    std::string message; // UTF-8 bytes
    const char* hex;
};

// Repeats a 45-byte sentence and trims it, which gives pure ASCII text of any exact length.
std::string fox (size_t length)
{
    const std::string sentence = "The quick brown fox jumps over the lazy dog. ";
    std::string text;

    // For example, fox (56) grows the text from 0 to 45 to 90 bytes, then keeps the first 56.
    while (text.size() < length)
        text += sentence;

    return text.substr (0, length);
}

// Passing the byte count means multibyte sequences reach the String as the same UTF-8 bytes the
// reference digests cover.
juce::String fromBytes (const std::string& bytes) { return juce::String::fromUTF8 (bytes.data(), (int) bytes.size()); }

std::string toHex (const juce::MemoryBlock& block)
{
    // A group size of 0 gives one unbroken run of hex digits, so the result can be compared with
    // the 40-character strings.
    return juce::String::toHexString (block.getData(), (int) block.getSize(), 0).toStdString();
}
} // namespace

TEST (Sha1, MatchesReferenceDigestsForEveryLengthClass)
{
    // Padding adds 0x80 and an 8-byte length. So 55 bytes fill one block exactly (55 + 1 + 8 =
    // 64), and 56 push the length into a second block. In the same way, 119 bytes need two blocks
    // and 120 need three.
    const std::vector<DigestCase> cases = {
        { "empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709" },
        { "abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d" },
        { "55 bytes, one block", fox (55), "0558010a9a9800dc97ab12953301cba5c9d78cec" },
        { "56 bytes, length spills", fox (56), "6bb6eba88f4fae6b798459a25a46ecd420a78847" },
        { "56 bytes, standard sample",
          "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
          "84983e441c3bd26ebaae4aa1f95129e5e54670f1" },
        { "60 bytes, a key and the GUID", fox (60), "4d6724aec3f13cf7e95f4a03079c36a614fce969" },
        { "63 bytes", fox (63), "9921d82a69493909e6f8eb4821b231b0509aacf9" },
        { "64 bytes, padding alone in block two", fox (64), "3136efa02dc83c7ce195563a49962da5f2f41a54" },
        { "119 bytes, two blocks", fox (119), "3692531d76fb737715a30169709fb2471e4b08c6" },
        { "120 bytes, three blocks", fox (120), "45762fdd4a147dc70d9331b400505562211175dc" },
        { "U+00E9 as two bytes", "\xc3\xa9", "bf15be717ac1b080b4f1c456692825891ff5073d" },
        { "U+2603 as three bytes", "\xe2\x98\x83", "2686137311c038a99622242fdb662b88c221c08d" },
        { "mixed widths", "caf\xc3\xa9 \xe2\x98\x83 \xf0\x9f\x8e\xb5", "69abf3e58949aba4b755ffebe223b3f7a01ad12c" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto digest = sha1 (fromBytes (c.message));

        // ASSERT leaves the whole test on a wrong size, so no hex comparison runs on a digest that
        // is not 20 bytes.
        ASSERT_EQ (digest.getSize(), 20u);
        EXPECT_EQ (toHex (digest), c.hex);
    }
}

TEST (Sha1, HashesAMillionBytes)
{
    const auto digest = sha1 (juce::String::repeatedString ("a", 1000000));
    EXPECT_EQ (toHex (digest), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST (Sha1, GivesTheWebSocketAcceptValueOfTheSampleKey)
{
    // The accept value is the Base64 of the SHA-1 of the client's key followed by the fixed GUID.
    const auto digest = sha1 (juce::String ("dGhlIHNhbXBsZSBub25jZQ==") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    EXPECT_EQ (juce::Base64::toBase64 (digest.getData(), digest.getSize()), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}
