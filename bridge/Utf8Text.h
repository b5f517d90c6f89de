#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// Text from bytes a peer sent: it ends at a zero byte, and every byte that is not
// part of a well-formed UTF-8 character reads as '?'. The framework's strings step
// by a character's lead byte alone, so a character cut short would carry every
// later read past the text's end. Well-formed input comes back unchanged.
juce::String textFromPeerBytes (const void* data, std::size_t numBytes);

// True when every byte belongs to a well-formed UTF-8 character, by the same rules.
bool isWellFormedUtf8 (const void* data, std::size_t numBytes) noexcept;
