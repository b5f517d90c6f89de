#include "bridge/Messages.h"
#include "bridge/JsonNesting.h"
#include "bridge/NumberText.h"
#include "bridge/Utf8Text.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace
{
// The parser recurses once per level of nesting: a client's text must not be able
// to take the bridge thread's stack with it.
constexpr int maxMessageDepth = 64;

// A JSON string as the framework's single-line writer gives it, UTF-8 unescaped.
// Strings hold no numbers, so the framework's writer is locale-free here.
juce::String jsonStringText (const juce::String& text)
{
    static const auto options = juce::JSON::FormatOptions{}
                                    .withSpacing (juce::JSON::Spacing::singleLine)
                                    .withEncoding (juce::JSON::Encoding::utf8);
    return juce::JSON::toString (juce::var (text), options);
}

// Members in the single-line form: `"key": value`, joined by ", ".
struct JsonObjectText
{
    juce::String text{ "{" };

    JsonObjectText& add (const char* key, const juce::String& valueText)
    {
        if (text.length() > 1)
            text << ", ";

        text << "\"" << key << "\": " << valueText;
        return *this;
    }

    JsonObjectText& add (const char* key, int value) { return add (key, juce::String (value)); }
    JsonObjectText& add (const char* key, bool value) { return add (key, juce::String (value ? "true" : "false")); }
    JsonObjectText& add (const char* key, double value) { return add (key, jsonNumberText (value)); }

    juce::String close() const { return text + "}"; }
};

// Out-of-range and NaN values land on the lowest int, as a truncating 32-bit
// conversion does on x86; a plain cast would be undefined there.
int floorToInt32 (double value) noexcept
{
    const auto floored = std::floor (value);

    if (floored >= -2147483648.0 && floored <= 2147483647.0)
        return static_cast<int> (floored);

    return std::numeric_limits<int>::min();
}

// Bars and beats are counted from 1; the addition wraps like 32-bit hardware
// instead of overflowing.
int countFromOne (int zeroBased) noexcept { return static_cast<int> (static_cast<std::uint32_t> (zeroBased) + 1u); }
} // namespace

juce::String makeFormatMessage (double sampleRate)
{
    return "{\"type\":\"format\",\"sampleRate\":" + shortNumberText (sampleRate) + "}";
}

double announcedRate (double hostRate, double previousRate) noexcept
{
    return std::isfinite (hostRate) && hostRate > 0.0 ? hostRate : previousRate;
}

juce::String makeTakenMessage() { return "{\"type\":\"taken\"}"; }

juce::String makeHelloText (const HelloValues& hello)
{
    JsonObjectText message;
    message.add ("type", jsonStringText ("hello"))
        .add ("app", jsonStringText ("quorvane-session"))
        .add ("version", 1)
        .add ("sampleRate", hello.sampleRate)
        .add ("channels", 2)
        .add ("host", jsonStringText (hello.host));

    if (hello.busy)
        message.add ("busy", true);

    return message.close();
}

juce::String makeTransportText (const TransportValues& transport)
{
    const auto num = transport.num > 1 ? transport.num : 1;
    const auto den = transport.den > 1 ? transport.den : 1;

    const auto beatLength = 4.0 / den;
    const auto barLength = num * beatLength;

    const auto bar = countFromOne (floorToInt32 (transport.barStartPpq / barLength + 0.5));
    auto beat = countFromOne (floorToInt32 ((transport.ppq - transport.barStartPpq) / beatLength));

    if (beat < 1)
        beat = 1;
    else if (beat > num)
        beat = num;

    const auto tempo = std::round (transport.bpm * 100.0) / 100.0;

    return JsonObjectText{}
        .add ("type", jsonStringText ("transport"))
        .add ("playing", transport.playing)
        .add ("bpm", tempo)
        .add ("ppq", transport.ppq)
        .add ("bar", bar)
        .add ("beat", beat)
        .add ("num", num)
        .add ("den", den)
        .close();
}

std::optional<StatusMessage> StatusMessage::read (const juce::String& text)
{
    // Bytes that are not UTF-8 could read as other characters to the parser than to
    // the guard; the bridge's texts never hold any.
    const auto* utf8 = text.toRawUTF8();
    const auto numBytes = text.getNumBytesAsUTF8();

    if (!isWellFormedUtf8 (utf8, numBytes) || !jsonNestsNoDeeperThan (utf8, numBytes, maxMessageDepth))
        return std::nullopt;

    auto parsed = juce::JSON::parse (text);

    if (parsed[juce::Identifier ("type")].toString() != "status")
        return std::nullopt;

    return StatusMessage (std::move (parsed));
}

bool StatusMessage::isSharing() const { return static_cast<bool> (message[juce::Identifier ("sharing")]); }

juce::String StatusMessage::getSongName() const
{
    return message[juce::Identifier ("song")].toString().substring (0, maxSongNameLength);
}
