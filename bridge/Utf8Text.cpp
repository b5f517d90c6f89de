#include "bridge/Utf8Text.h"

#include <cstdint>
#include <limits>
#include <string>

namespace
{
// Bytes in one well-formed UTF-8 character starting at data, or 0. Overlong forms,
// surrogates and code points above U+10FFFF are not well-formed: the framework sizes
// a string by re-encoding its characters but copies the original bytes, so any of
// them would overrun the copy.
std::size_t utf8CharLength (const char* data, std::size_t size) noexcept
{
    const auto byte = [data] (std::size_t i) { return static_cast<std::uint8_t> (data[i]); };
    const auto lead = byte (0);

    if (lead < 0x80)
        return 1;

    const std::size_t length = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;

    if (length == 0 || length > size)
        return 0;

    // The second byte's range depends on the lead; the others are plain continuations.
    const std::uint8_t secondLow = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const std::uint8_t secondHigh = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;

    if (byte (1) < secondLow || byte (1) > secondHigh)
        return 0;

    for (std::size_t i = 2; i < length; ++i)
        if ((byte (i) & 0xC0) != 0x80)
            return 0;

    return length;
}
} // namespace

bool isWellFormedUtf8 (const void* data, std::size_t numBytes) noexcept
{
    const auto* bytes = static_cast<const char*> (data);

    for (std::size_t index = 0; index < numBytes;)
    {
        const auto length = utf8CharLength (bytes + index, numBytes - index);

        if (length == 0)
            return false;

        index += length;
    }

    return true;
}

juce::String textFromPeerBytes (const void* data, std::size_t numBytes)
{
    if (numBytes == 0 || numBytes > (std::size_t) std::numeric_limits<int>::max())
        return {};

    const auto* bytes = static_cast<const char*> (data);
    std::string text;
    text.reserve (numBytes);

    for (std::size_t index = 0; index < numBytes && bytes[index] != 0;)
    {
        const auto length = utf8CharLength (bytes + index, numBytes - index);

        if (length == 0)
        {
            text += '?';
            ++index;
        }
        else
        {
            text.append (bytes + index, length);
            index += length;
        }
    }

    return juce::String::fromUTF8 (text.data(), (int) text.size());
}
