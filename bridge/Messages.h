#pragma once

#include <juce_core/juce_core.h>

// The "format" text announcing a new sample rate.
juce::String makeFormatMessage (double sampleRate);

// The "taken" text sent to a client whose session a newcomer took over.
juce::String makeTakenMessage();
