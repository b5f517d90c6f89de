#pragma once

#include <juce_graphics/juce_graphics.h>

/*  The editor's two embedded typefaces and the fonts made of them.

    Threading contract: loadTypeface may be called from any thread; both typefaces
    are created once, on its first call in the process, under the guarantee of a
    function-local static, and released at module unload. The font functions only
    build a font that refers to the shared typeface; the editor calls them on the
    message thread.
*/

// A new counted reference to the SemiBold typeface when semiBold is true, else to
// the Regular one; null only if the embedded font could not be read.
juce::Typeface::Ptr loadTypeface (bool semiBold);

juce::Font semiBoldFont (float height);
juce::Font regularFont (float height);

// A font of the given typeface at a height in pixels, or of the framework's default
// sans-serif typeface when the typeface is null.
juce::Font fontOfTypeface (const juce::Typeface::Ptr& typeface, float height);
