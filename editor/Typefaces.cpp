#include "editor/Typefaces.h"

#include <BinaryData.h>

namespace
{
struct EmbeddedTypefaces
{
    // Declared Regular first: created in that order, released in the reverse one.
    juce::Typeface::Ptr regular = juce::Typeface::createSystemTypefaceFor (BinaryData::LufgaRegular_ttf,
                                                                           (size_t) BinaryData::LufgaRegular_ttfSize);
    juce::Typeface::Ptr semiBold = juce::Typeface::createSystemTypefaceFor (BinaryData::LufgaSemiBold_ttf,
                                                                            (size_t) BinaryData::LufgaSemiBold_ttfSize);
};

const EmbeddedTypefaces& getEmbeddedTypefaces()
{
    // Parsed once per process, whichever thread asks first.
    static const EmbeddedTypefaces typefaces;
    return typefaces;
}
} // namespace

juce::Typeface::Ptr loadTypeface (bool semiBold)
{
    const auto& typefaces = getEmbeddedTypefaces();
    return semiBold ? typefaces.semiBold : typefaces.regular;
}

juce::Font fontOfTypeface (const juce::Typeface::Ptr& typeface, float height)
{
    // A font file that failed to load leaves the default typeface in its place
    // rather than a null typeface that the framework would dereference.
    const auto options = typeface != nullptr ? juce::FontOptions (typeface) : juce::FontOptions();
    return juce::Font (options.withHeight (height));
}

juce::Font semiBoldFont (float height) { return fontOfTypeface (loadTypeface (true), height); }

juce::Font regularFont (float height) { return fontOfTypeface (loadTypeface (false), height); }
