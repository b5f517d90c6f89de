#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// Sends one unmasked, final WebSocket frame; true only when the header and the
// whole payload were handed to the system. Keeps no state.
bool sendFrame (juce::StreamingSocket& socket, int opcode, const void* data, std::uint64_t length);
