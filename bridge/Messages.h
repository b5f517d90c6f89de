#pragma once

#include <juce_core/juce_core.h>

// Characters (code points, not bytes) of a client's song name the bridge keeps:
// the rest is cut, so no client can make the bridge hold or the editor draw
// a name of any length.
constexpr int maxSongNameLength = 120;

// The "format" text announcing a new sample rate.
juce::String makeFormatMessage (double sampleRate);

// The "taken" text sent to a client whose session a newcomer took over.
juce::String makeTakenMessage();

// The rate to announce: the host's when it is a finite positive number, else the
// one announced before. A rate that is no number must never reach the JSON.
double announcedRate (double hostRate, double previousRate) noexcept;
