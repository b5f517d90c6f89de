#pragma once

#include <juce_graphics/juce_graphics.h>

/*  What the X server on $DISPLAY shows, taken with xwd and converted with netpbm, the
    way a person would capture a bug report: pixels from the server's framebuffer, not
    from the program's own rendering.

    Threading contract: any thread; it blocks the caller while the tools run, so on the
    message thread nothing is painted meanwhile.
*/
class ScreenGrab final
{
public:
    // Writes the whole screen to screenPng and the given screen area of it to areaPng.
    // Returns what went wrong, or an empty string when both files were written.
    static juce::String grab (const juce::File& screenPng, juce::Rectangle<int> area, const juce::File& areaPng);

private:
    ScreenGrab() = delete;
};
