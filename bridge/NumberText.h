#pragma once

#include <juce_core/juce_core.h>

// Number texts that never depend on the process's C or C++ locale: a host may
// install any global locale, and the bytes on the wire and in the saved state
// must stay the same. Pure functions; any thread, but they allocate.

// The framework's double-to-text rule: scientific notation for magnitudes of at
// least 1e6 or at most 1e-5, one decimal for whole numbers, otherwise fixed
// notation; trailing zeros dropped. With maxDecimalPlaces <= 0 the number of
// decimals follows the magnitude, as a juce::var holding a double writes it.
juce::String doubleText (double value, int maxDecimalPlaces);

// A JSON number as the framework's JSON writer gives it with 15 decimals;
// "null" for a value that is infinite or not a number.
juce::String jsonNumberText (double value);

// C's %g with six significant digits in the classic locale.
juce::String shortNumberText (double value);
