#include "bridge/Messages.h"
#include "bridge/BridgeServer.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace
{
constexpr int maxMessageDepth = 64;
constexpr std::uint32_t noBlocksStopMs = 500;

const juce::JSON::FormatOptions& messageFormat()
{
    static const auto options = juce::JSON::FormatOptions{}
                                    .withSpacing (juce::JSON::Spacing::singleLine)
                                    .withMaxDecimalPlaces (15)
                                    .withIndentLevel (0)
                                    .withEncoding (juce::JSON::Encoding::utf8);
    return options;
}

// Out-of-range and NaN values land on the lowest int, as a truncating 32-bit
// conversion does on x86; a plain cast would be undefined there.
int floorToInt32 (double value) noexcept
{
    const auto floored = std::floor (value);

    if (floored >= -2147483648.0 && floored <= 2147483647.0)
        return static_cast<int> (floored);

    return std::numeric_limits<int>::min();
}

// The JSON parser recurses once per nesting level, so a client's text of nothing
// but brackets would overflow the bridge thread's stack. Brackets inside strings
// count too: simpler, and no real message comes near the limit.
bool nestsNoDeeperThan (const juce::String& text, int maxDepth) noexcept
{
    auto depth = 0;

    // Byte by byte: a text may hold bytes that are not UTF-8, which the string's
    // own character steps could carry past its end.
    for (const auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = *p;

        if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if ((c == ']' || c == '}') && depth > 0)
        {
            --depth;
        }
    }

    return true;
}

// Bars and beats are counted from 1; the addition wraps like 32-bit hardware
// instead of overflowing.
int countFromOne (int zeroBased) noexcept { return static_cast<int> (static_cast<std::uint32_t> (zeroBased) + 1u); }
} // namespace

juce::String makeFormatMessage (double sampleRate)
{
    return "{\"type\":\"format\",\"sampleRate\":" + juce::String (sampleRate) + "}";
}

juce::String makeTakenMessage() { return "{\"type\":\"taken\"}"; }

juce::String BridgeServer::makeHelloMessage (bool busy) const
{
    auto* object = new juce::DynamicObject();
    const juce::var message (object);

    object->setProperty ("type", "hello");
    object->setProperty ("app", "quorvane-session");
    object->setProperty ("version", 1);
    object->setProperty ("sampleRate", sampleRate.load());
    object->setProperty ("channels", 2);
    object->setProperty ("host", hostName);

    if (busy)
        object->setProperty ("busy", true);

    return juce::JSON::toString (message, messageFormat());
}

juce::String BridgeServer::makeTransportMessage (bool force)
{
    const auto now = millisecondClock();
    const auto blocks = blockCount.load (std::memory_order_relaxed);

    if (blocks != seenBlockCount)
    {
        seenBlockCount = blocks;
        lastBlockMs = now;
    }

    // A host that has stopped calling the plug-in is not playing, whatever it said last.
    const auto isPlaying = playing.load() && now - lastBlockMs < noBlocksStopMs;
    const auto interval = isPlaying ? 100u : 1000u;
    const std::uint32_t elapsed = now - lastTransportMs;

    if (!force && isPlaying == lastSentPlaying && elapsed < interval)
        return {};

    // Remembered before the text exists: a send that fails still counts as sent.
    lastSentPlaying = isPlaying;
    lastTransportMs = now;

    const auto position = ppq.load();
    const auto barStart = barStartPpq.load();
    const auto numerator = timeSigNumerator.load();
    const auto denominator = timeSigDenominator.load();
    const auto num = numerator > 1 ? numerator : 1;
    const auto den = denominator > 1 ? denominator : 1;

    const auto beatLength = 4.0 / den;
    const auto barLength = num * beatLength;

    const auto bar = countFromOne (floorToInt32 (barStart / barLength + 0.5));
    auto beat = countFromOne (floorToInt32 ((position - barStart) / beatLength));

    if (beat < 1)
        beat = 1;
    else if (beat > num)
        beat = num;

    const auto tempo = std::round (bpm.load() * 100.0) / 100.0;

    auto* object = new juce::DynamicObject();
    const juce::var message (object);

    object->setProperty ("type", "transport");
    object->setProperty ("playing", isPlaying);
    object->setProperty ("bpm", tempo);
    object->setProperty ("ppq", position);
    object->setProperty ("bar", bar);
    object->setProperty ("beat", beat);
    object->setProperty ("num", num);
    object->setProperty ("den", den);

    return juce::JSON::toString (message, messageFormat());
}

void BridgeServer::handleTextMessage (const juce::String& text)
{
    if (!nestsNoDeeperThan (text, maxMessageDepth))
        return;

    const auto parsed = juce::JSON::parse (text);

    if (parsed[juce::Identifier ("type")].toString() != "status")
        return;

    sharing.store (static_cast<bool> (parsed[juce::Identifier ("sharing")]));

    // sharing goes first, so the editor may briefly see the new flag beside the
    // old name; the look-up, the cut and the swap all stay inside the lock.
    const juce::ScopedLock sl (sessionLock);
    sessionName = parsed[juce::Identifier ("song")].toString().substring (0, 120);
}
