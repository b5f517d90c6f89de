/*
 * Computes the SHA-1 digest of a string's UTF-8 bytes. sha1 copies the bytes into a zero-filled
 * buffer sized to whole 64-byte blocks, then adds the 0x80 marker after them and the message's bit
 * length at the end. It then calls processBlock on each block in order, and each call folds one
 * block into the five-word state h. Finally the state words are written out as 20 big-endian
 * bytes, and nothing is kept between calls.
 */
#include "bridge/Sha1.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{
constexpr std::size_t blockBytes = 64;
constexpr std::size_t lengthFieldBytes = 8;

template <unsigned int bits>
std::uint32_t rotateLeft (std::uint32_t value) noexcept
{
    static_assert (bits > 0 && bits < 32, "a shift by 32 would be undefined");
    return (value << bits) | (value >> (32u - bits));
}

std::uint32_t readBigEndian (const std::uint8_t* bytes) noexcept
{
    // The cast comes before the shift because a uint8_t promotes to int, and shifting a byte of
    // 0x80 or more left by 24 would overflow a signed int.
    return ((std::uint32_t) bytes[0] << 24) | ((std::uint32_t) bytes[1] << 16) | ((std::uint32_t) bytes[2] << 8) |
           (std::uint32_t) bytes[3];
}

void processBlock (const std::uint8_t* block, std::array<std::uint32_t, 5>& h) noexcept
{
    std::array<std::uint32_t, 80> w{};

    for (std::size_t t = 0; t < 16; ++t)
        w[t] = readBigEndian (block + 4 * t);

    // Expands 16 message words into 80. For example, w[16] is w[13], w[8], w[2] and w[0] combined
    // by XOR, then rotated left by one.
    for (std::size_t t = 16; t < 80; ++t)
        w[t] = rotateLeft<1> (w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16]);

    auto a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];

    // Each 20-round stage has its own mixing function and constant.
    for (std::size_t t = 0; t < 80; ++t)
    {
        std::uint32_t f, k;

        if (t < 20)
        {
            f = (b & c) ^ (~b & d);
            k = 0x5a827999u;
        }
        else if (t < 40)
        {
            f = b ^ c ^ d;
            k = 0x6ed9eba1u;
        }
        else if (t < 60)
        {
            f = (b & c) ^ (b & d) ^ (c & d);
            k = 0x8f1bbcdcu;
        }
        else
        {
            f = b ^ c ^ d;
            k = 0xca62c1d6u;
        }

        const auto temp = rotateLeft<5> (a) + f + e + k + w[t];
        // The state moves one place per round, with b rotated by 30 going into c. These
        // assignments run in this order so that each one reads its value before that value is
        // overwritten.
        e = d;
        d = c;
        c = rotateLeft<30> (b);
        b = a;
        a = temp;
    }

    // Adds this block's result to the running state, modulo 2^32, so that the next block starts
    // from it.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}
} // namespace

juce::MemoryBlock sha1 (const juce::String& text)
{
    const auto* message = reinterpret_cast<const std::uint8_t*> (text.toRawUTF8());
    const auto messageBytes = text.getNumBytesAsUTF8();

    // The 0x80 marker and the 64-bit length always fit; a tail of 56 to 63 bytes
    // therefore spills into one more block.
    const auto paddedBytes = ((messageBytes + 1 + lengthFieldBytes + blockBytes - 1) / blockBytes) * blockBytes;

    // Worked sizes: 55 bytes gives (55+1+8+63)/64 = 1 block, 56 bytes gives 128/64 = 2 blocks, and
    // empty text gives one block.
    std::vector<std::uint8_t> padded (paddedBytes, 0);

    for (std::size_t i = 0; i < messageBytes; ++i)
        padded[i] = message[i];

    padded[messageBytes] = 0x80;

    const auto bitLength = (std::uint64_t) messageBytes * 8u;

    // Writes the bit length big-endian into the last eight bytes, so its least significant byte
    // goes last.
    for (std::size_t i = 0; i < lengthFieldBytes; ++i)
        padded[paddedBytes - 1 - i] = (std::uint8_t) (bitLength >> (8u * i));

    std::array<std::uint32_t, 5> h{ 0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u };

    for (std::size_t offset = 0; offset < paddedBytes; offset += blockBytes)
        processBlock (padded.data() + offset, h);

    juce::MemoryBlock digest (20, true);
    auto* out = static_cast<std::uint8_t*> (digest.getData());

    for (std::size_t word = 0; word < h.size(); ++word)
        for (std::size_t byte = 0; byte < 4; ++byte)
            out[4 * word + byte] = (std::uint8_t) (h[word] >> (24u - 8u * byte));

    return digest;
}
