#pragma once

#include <juce_graphics/juce_graphics.h>

/*  The colours the editor is expected to paint, written out here and never taken
    from the editor's own code, so that a wrong colour there fails. Shared by the
    offscreen editor tests and the on-screen test of the built bundle, which does
    not link the editor's code.

    Threading contract: constants, never written; any thread may read them.
*/
namespace EditorPalette
{
inline const juce::Colour background{ 0xff1b1b1b };
inline const juce::Colour cream{ 0xfff9f0cb };
inline const juce::Colour faintCream{ 0x14f9f0cb };
inline const juce::Colour sand{ 0xffc7b596 };
inline const juce::Colour panel{ 0xff252525 };
inline const juce::Colour green{ 0xff4cd07d };
inline const juce::Colour violet{ 0xffab8ee2 };
inline const juce::Colour red{ 0xffff453a };
inline const juce::Colour amber{ 0xffe5a83b };

// The status card's outline: faint cream over the panel.
inline const juce::Colour cardOutline = panel.overlaidWith (faintCream);
} // namespace EditorPalette

// One pixel of a painted editor and the colour it should show, within a tolerance
// on each channel.
struct PixelCheck
{
    const char* what;
    int x, y;
    juce::Colour expected;
    int tolerance;
};
