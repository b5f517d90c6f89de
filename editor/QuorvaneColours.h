#pragma once

#include <juce_graphics/juce_graphics.h>

/*  The colours both the editor and its look paint with, so that the card, the
    controls and the logo cannot drift apart. Colours only one of them uses stay
    in that file.

    Threading contract: constants, made before any editor exists and never
    written; any thread may read them.
*/
namespace QuorvaneColours
{
inline const juce::Colour cream{ 0xfff9f0cb };
inline const juce::Colour faintCream{ 0x14f9f0cb };
inline const juce::Colour panel{ 0xff252525 };
inline const juce::Colour alertRed{ 0xffff453a };
inline const juce::Colour accentViolet{ 0xffab8ee2 };
} // namespace QuorvaneColours
