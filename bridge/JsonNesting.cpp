/*
 * Decides whether a text is safe to give a parser that recurses once per nesting level.
 * jsonNestsNoDeeperThan first counts every '[' and '{' byte and answers yes when there are no more
 * than maxDepth. Otherwise a StrictJsonReader reads one strict value from the front. Its readers
 * share and advance the cursor p, and depthLeft is spent on entering a container and given back on
 * leaving it.
 */
#include "bridge/JsonNesting.h"

#include <cstring>

namespace
{
bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

bool isHexDigit (char c) noexcept { return isDigit (c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Reads one strict JSON value from the front of the text and nothing after it: the
// framework's parser stops after the first value too.
class StrictJsonReader final
{
public:
    StrictJsonReader (const char* text, std::size_t numBytes, int maxDepth) noexcept
        : p (text), end (text + numBytes), depthLeft (maxDepth)
    {
    }

    bool readValue() noexcept
    {
        skipWhitespace();

        if (p == end)
            return false;

        // Any other first byte goes to readNumber, which fails unless it sees '-' or a digit. So a
        // stray ']' or a single-quoted string is refused.
        switch (*p)
        {
            case '{':
                return readContainer ('}', true);
            case '[':
                return readContainer (']', false);
            case '"':
                return readString();
            case 't':
                return readWord ("true");
            case 'f':
                return readWord ("false");
            case 'n':
                return readWord ("null");
            default:
                return readNumber();
        }
    }

private:
    const char* p;
    const char* const end;
    int depthLeft;

    void skipWhitespace() noexcept
    {
        while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }

    bool take (char c) noexcept
    {
        if (p == end || *p != c)
            return false;

        ++p;
        return true;
    }

    bool readWord (const char* word) noexcept
    {
        const auto length = std::strlen (word);

        // The length is checked before memcmp, so the comparison never reads past end.
        if ((std::size_t) (end - p) < length || std::memcmp (p, word, length) != 0)
            return false;

        p += length;
        return true;
    }

    bool readDigits() noexcept
    {
        if (p == end || !isDigit (*p))
            return false;

        while (p != end && isDigit (*p))
            ++p;

        return true;
    }

    bool readNumber() noexcept
    {
        take ('-');

        // A leading zero ends the integer part: in "[01]" the '1' is left unread, and the
        // container then fails for want of ',' or ']'.
        if (!take ('0') && !readDigits())
            return false;

        if (take ('.') && !readDigits())
            return false;

        if (p != end && (*p == 'e' || *p == 'E'))
        {
            ++p;

            if (!take ('+'))
                take ('-');

            return readDigits();
        }

        return true;
    }

    bool readString() noexcept
    {
        ++p; // the opening quote

        while (p != end)
        {
            const auto c = *p++;

            if (c == '"')
                return true;

            // Raw control characters are refused. Bytes of 0x80 and up pass through unchanged,
            // since the cast is unsigned.
            if ((unsigned char) c < 0x20)
                return false;

            if (c != '\\')
                continue;

            if (p == end)
                return false;

            const auto escaped = *p++;

            if (escaped == 'u')
            {
                for (int i = 0; i < 4; ++i)
                    if (p == end || !isHexDigit (*p++))
                        return false;
            }
            else if (escaped == 0 || std::strchr ("\"\\/bfnrt", escaped) == nullptr)
            {
                return false;
            }
        }

        // The text ended before the closing quote.
        return false;
    }

    // Recurses once per level, and never past maxDepth.
    bool readContainer (char closing, bool isObject) noexcept
    {
        // With maxDepth 1, "[[]]" leaves depthLeft at 0 after the outer bracket and at -1 after
        // the inner one, so the inner one fails.
        if (--depthLeft < 0)
            return false;

        ++p; // the opening bracket
        skipWhitespace();

        // Only an empty container may close at once. After that each element needs ',' or the
        // closing bracket, so "[1,]" fails in readValue.
        if (!take (closing))
        {
            for (;;)
            {
                if (isObject)
                {
                    skipWhitespace();

                    if (p == end || *p != '"' || !readString())
                        return false;

                    skipWhitespace();

                    if (!take (':'))
                        return false;
                }

                if (!readValue())
                    return false;

                skipWhitespace();

                if (take (closing))
                    break;

                if (!take (','))
                    return false;
            }
        }

        // Given back so that siblings on the same level each get the same budget.
        ++depthLeft;
        return true;
    }
};
} // namespace

bool jsonNestsNoDeeperThan (const char* utf8, std::size_t numBytes, int maxDepth) noexcept
{
    std::size_t openings = 0;

    // Brackets inside strings are counted too. The count can only be too high, so a pass here is
    // certain however the text is read.
    for (std::size_t i = 0; i < numBytes; ++i)
        if (utf8[i] == '[' || utf8[i] == '{')
            ++openings;

    if (openings <= (std::size_t) maxDepth)
        return true;

    // Bytes after the first value are never examined.
    return StrictJsonReader (utf8, numBytes, maxDepth).readValue();
}
