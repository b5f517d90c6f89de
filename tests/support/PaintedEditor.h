#pragma once

#include "EditorPalette.h"

/*  Where the editor paints what at scale 1, written out here and never taken from
    the editor's own layout code, so that a moved or recoloured part fails. Shared by
    the offscreen editor tests and the on-screen test of the built bundle.

    Threading contract: constants, never written; any thread may read them.
*/
namespace PaintedEditor
{
constexpr int width = 440;
constexpr int height = 252;

inline const juce::Rectangle<int> logoBox{ 18, 18, 30, 40 };
inline const juce::Rectangle<int> titleBox{ 58, 18, 364, 24 };
inline const juce::Point<int> statusDot{ 39, 95 };
inline const juce::Point<int> muteToggle{ 331, 199 };

// Painted alike in every connection state and at every meter level, the mute
// toggle off.
inline const PixelCheck steadyPixels[] = {
    { "window background", 5, 5, EditorPalette::background, 0 },
    { "background between card and knob", 313, 120, EditorPalette::background, 0 },
    { "background below the meter", 160, 220, EditorPalette::background, 0 },
    { "card fill", 200, 150, EditorPalette::panel, 0 },
    { "card outline, left", 18, 114, EditorPalette::cardOutline, 2 },
    { "mute toggle, off", muteToggle.x, muteToggle.y, EditorPalette::panel, 0 },
};

// The meter's track where a meter at rest leaves it empty.
inline const PixelCheck emptyMeterTrack{ "empty meter track", 200, 192, EditorPalette::panel, 0 };
} // namespace PaintedEditor
