#pragma once

#include <cstddef>

// Whether the framework's JSON parser, which recurses once per level of nesting,
// can be handed a text without its recursion going deeper than maxDepth.
//
// The parser is lenient: it takes strings in single quotes, eats whatever follows
// a minus sign as a digit, and more. A guard that guessed where its strings begin
// and end could be walked around, so this one never guesses:
// - a text with no more than maxDepth brackets cannot nest deeper, however read;
// - any other text passes only when it starts with strict JSON (RFC 8259) nesting
//   no deeper than maxDepth, which the parser reads with the same structure.
//
// The bytes must be well-formed UTF-8, where every byte below 0x80 is the character
// the parser sees. Pure function; any thread. Its own recursion is bounded by maxDepth.
bool jsonNestsNoDeeperThan (const char* utf8, std::size_t numBytes, int maxDepth) noexcept;
