#pragma once

#include <juce_core/juce_core.h>

// The 20-byte SHA-1 digest of the text's UTF-8 bytes. Keeps no state; any thread.
juce::MemoryBlock sha1 (const juce::String& text);
