#include "bridge/NumberText.h"

#include <charconv>
#include <cmath>
#include <string>

namespace
{
std::string formatWith (double value, std::chars_format format, int precision)
{
    // Large enough for any fixed text the rules below ask for (magnitudes under
    // 1e6 with at most 20 decimals) and for any scientific or general one.
    char text[128];
    const auto result = std::to_chars (text, text + sizeof (text), value, format, precision);
    return result.ec == std::errc() ? std::string (text, result.ptr) : std::string();
}

// Trailing zeros of the decimals go, one digit after the point stays; the
// exponent loses its plus sign and leading zeros, and a zero exponent goes whole.
std::string shorten (const std::string& text)
{
    const auto e = text.find_first_of ("eE");
    auto mantissa = text.substr (0, e);

    if (const auto point = mantissa.find ('.'); point != std::string::npos)
    {
        const auto lastKept = std::max (mantissa.find_last_not_of ('0'), point + 1);
        mantissa.erase (lastKept + 1);
    }

    if (e == std::string::npos)
        return mantissa;

    auto exponent = text.substr (e + 1);
    const auto negative = !exponent.empty() && exponent[0] == '-';

    if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+'))
        exponent.erase (0, 1);

    exponent.erase (0, std::min (exponent.find_first_not_of ('0'), exponent.size()));

    if (exponent.empty())
        return mantissa;

    return mantissa + text[e] + (negative ? "-" : "") + exponent;
}

int decimalsForMagnitude (double magnitude)
{
    if (magnitude < 1.0)
    {
        if (magnitude >= 1.0e-1)
            return 16;
        if (magnitude >= 1.0e-2)
            return 17;
        if (magnitude >= 1.0e-3)
            return 18;
        if (magnitude >= 1.0e-4)
            return 19;
        return 20;
    }

    if (magnitude < 1.0e1)
        return 15;
    if (magnitude < 1.0e2)
        return 14;
    if (magnitude < 1.0e3)
        return 13;
    if (magnitude < 1.0e4)
        return 12;
    if (magnitude < 1.0e5)
        return 11;
    return 10;
}
} // namespace

juce::String doubleText (double value, int maxDecimalPlaces)
{
    const auto magnitude = std::abs (value);

    if (!(magnitude < 1.0e6 && magnitude > 1.0e-5))
    {
        const auto decimals = maxDecimalPlaces > 0 ? maxDecimalPlaces : 15;
        return juce::String (shorten (formatWith (value, std::chars_format::scientific, decimals)));
    }

    // Within (1e-5, 1e6) the conversion to int cannot overflow.
    if (juce::exactlyEqual ((double) (int) value, value))
        return juce::String (formatWith (value, std::chars_format::fixed, 1));

    const auto decimals = maxDecimalPlaces > 0 ? maxDecimalPlaces : decimalsForMagnitude (magnitude);
    return juce::String (shorten (formatWith (value, std::chars_format::fixed, decimals)));
}

juce::String jsonNumberText (double value)
{
    if (!std::isfinite (value))
        return "null";

    return doubleText (value, 15);
}

juce::String shortNumberText (double value) { return juce::String (formatWith (value, std::chars_format::general, 6)); }
