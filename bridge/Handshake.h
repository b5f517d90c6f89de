#pragma once

#include <juce_core/juce_core.h>

// The origins a page may connect from: the web application's and local development.
bool isAllowedOrigin (const juce::String& origin);

// The trimmed value of the first header line whose name matches, or an empty string.
juce::String getHeaderValue (const juce::StringArray& lines, const juce::String& name);
