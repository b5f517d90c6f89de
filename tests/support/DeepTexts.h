#pragma once

#include <string>
#include <vector>

// Client texts that JSON's recursive parser would read as nesting thousands of levels
// deep, some hidden from a guard that guessed at the parser's strings. Each but the
// last fills the largest frame the bridge takes. Names are test-name safe.
struct DeepText
{
    const char* name;
    std::string text;
};

inline std::vector<DeepText> deepTexts()
{
    constexpr size_t largest = 65536;
    const auto fill = [] (std::string start, char bracket)
    { return start + std::string (largest - start.size(), bracket); };

    return {
        { "nestedArrays", fill ("", '[') },
        { "nestedBraces", fill ("", '{') },
        { "nestedObjects",
          []
          {
              std::string text;
              while (text.size() + 5 <= largest)
                  text += "{\"a\":";
              return text;
          }() },
        { "nestedInsideStatus", fill (R"({"type":"status","song":)", '[') },
        // A guard that knows only double quotes thinks a string starts here and never ends.
        { "nestedAfterSingleQuotedQuote", fill ("['\"',", '[') },
        { "nestedInStatusAfterSingleQuotedQuote", fill (R"({"type":"status","x":['"',)", '[') },
        { "nestedAfterEscapedQuoteInSingleQuotes", fill ("['\\'\"',", '[') },
        // The parser takes whatever follows a minus sign as the number's first digit.
        { "nestedAfterMinusEatingQuote", fill ("[-\" ,", '[') },
        { "nestedAfterMinusEatingSingleQuote", fill ("[-' ,", '[') },
        { "strictJsonOneLevelTooDeep", std::string (65, '[') + std::string (65, ']') },
    };
}
