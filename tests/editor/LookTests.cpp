/*
 * Tests that the editor's two embedded typefaces load once and are shared, that the font helpers
 * build fonts of the requested height on them, and that a null typeface still gives a default font
 * that draws. The look tests check that controls get the embedded fonts whatever they ask for, and
 * that the look sets fixed colours per colour id. The last test draws the toggle pill for each
 * on/off, hover and press case into an image and samples its centre, corners, left end and top
 * edge.
 */
#include "editor/QuorvaneLook.h"
#include "editor/Typefaces.h"

#include "EditorPalette.h"
#include "EditorTestSupport.h"

using namespace EditorPalette;

TEST (EditorTypefaces, BothWeightsLoadOnceFromTheEmbeddedFonts)
{
    // false asks for the Regular weight and true for SemiBold; the calls further down compare
    // pointers to show the same instance comes back.
    const auto regular = loadTypeface (false);
    const auto semiBold = loadTypeface (true);
    ASSERT_NE (regular, nullptr);
    ASSERT_NE (semiBold, nullptr);
    EXPECT_NE (regular.get(), semiBold.get());

    EXPECT_EQ (regular->getName(), "Manrope");
    EXPECT_EQ (regular->getStyle(), "Regular");
    EXPECT_EQ (semiBold->getName(), "Manrope");
    EXPECT_EQ (semiBold->getStyle(), "SemiBold");

    // Shared, never re-created.
    EXPECT_EQ (loadTypeface (false).get(), regular.get());
    EXPECT_EQ (loadTypeface (true).get(), semiBold.get());

    // Each helper's font is paired with the typeface pointer it must carry, so a font built on a
    // separate copy of the typeface fails even when its name matches.
    const struct
    {
        const char* what;
        juce::Font font;
        const juce::Typeface* typeface;
        float height;
    } fonts[] = {
        { "semiBoldFont 18", semiBoldFont (18.0f), semiBold.get(), 18.0f },
        { "semiBoldFont 14", semiBoldFont (14.0f), semiBold.get(), 14.0f },
        { "regularFont 12", regularFont (12.0f), regular.get(), 12.0f },
        { "regularFont 11", regularFont (11.0f), regular.get(), 11.0f },
    };

    for (const auto& f : fonts)
    {
        EXPECT_EQ (f.font.getTypefacePtr().get(), f.typeface) << f.what;
        EXPECT_FLOAT_EQ (f.font.getHeight(), f.height) << f.what;
    }
}

TEST (EditorTypefaces, AMissingTypefaceFallsBackToTheDefaultAndStillDraws)
{
    // With no typeface, the font must still keep the requested height and name the default
    // sans-serif face.
    const auto font = fontOfTypeface (nullptr, 14.0f);
    EXPECT_FLOAT_EQ (font.getHeight(), 14.0f);
    EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());

    juce::Image image (juce::Image::ARGB, 120, 24, true);
    {
        juce::Graphics g (image);
        g.fillAll (background);
        g.setColour (juce::Colours::white);
        g.setFont (font);
        g.drawText ("Mute send", image.getBounds(), juce::Justification::centredLeft, true);
    }

    // Counts pixels that differ from the background; more than 20 shows the text left visible ink
    // rather than a blank image.
    int ink = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ink += image.getPixelAt (x, y) != background ? 1 : 0;

    EXPECT_GT (ink, 20);
}

TEST (EditorLook, ControlsUseTheEmbeddedFontsWhateverTheirOwnSettings)
{
    QuorvaneLook look;

    juce::Label label ("value", "0.0 dB");
    // The label asks for 30 bold and the button is handed 99 as its height, yet the expected fonts
    // are 12 Regular and 13 SemiBold, so the look overrides both.
    label.setFont (juce::FontOptions (30.0f, juce::Font::bold));
    juce::TextButton button ("Mute send");

    const struct
    {
        const char* what;
        juce::Font font;
        bool semiBold;
        float height;
    } cases[] = {
        { "label", look.getLabelFont (label), false, 12.0f },
        { "text button", look.getTextButtonFont (button, 99), true, 13.0f },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (c.font.getTypefacePtr().get(), loadTypeface (c.semiBold).get()) << c.what;
        EXPECT_FLOAT_EQ (c.font.getHeight(), c.height) << c.what;
    }

    // A plain font names the default sans-serif, which the look resolves to the Regular weight.
    EXPECT_EQ (look.getTypefaceForFont (juce::Font (juce::FontOptions (20.0f))).get(), loadTypeface (false).get());

    // Expected ARGB for each colour id the look sets; a failure prints the id in hex.
    const struct
    {
        int id;
        juce::uint32 argb;
    } colours[] = {
        { juce::Slider::textBoxTextColourId, 0xfff9f0cb },
        { juce::Slider::textBoxOutlineColourId, 0x00000000 },
        { juce::Slider::textBoxBackgroundColourId, 0x00000000 },
        { juce::TextButton::buttonColourId, 0xff252525 },
        { juce::TextButton::buttonOnColourId, 0xffff453a },
        { juce::TextButton::textColourOffId, 0xfff9f0cb },
        { juce::TextButton::textColourOnId, 0xffffffff },
        { juce::TooltipWindow::backgroundColourId, 0xff252525 },
        { juce::TooltipWindow::textColourId, 0xfff9f0cb },
    };

    for (const auto& c : colours)
        EXPECT_EQ (look.findColour (c.id).getARGB(), c.argb) << std::hex << c.id;
}

TEST (EditorLook, TogglePillFillsForEveryStateAndTheOutlineOnlyWhileOff)
{
    QuorvaneLook look;
    juce::TextButton button ("Mute send");
    button.setSize (96, 30);

    // Pressed wins over hovered; when on, the passed colour is ignored in favour of the look's
    // own, while off uses the passed colour as its fill.
    const struct
    {
        const char* what;
        bool on;
        juce::Colour passed; // what the framework hands over
        bool over, down;
        juce::uint32 fill;
    } cases[] = {
        { "off at rest", false, panel, false, false, 0xff252525 },
        { "off hovered", false, panel, true, false, 0xff353535 },
        { "off pressed", false, panel, false, true, 0xff414141 },
        { "off pressed wins over hovered", false, panel, true, true, 0xff414141 },
        { "on at rest", true, red, false, false, 0xffff453a },
        { "on hovered", true, red, true, false, 0xffff5248 },
        { "on pressed", true, red, true, true, 0xffff5d53 },
        { "on whatever colour is passed", true, juce::Colour (0xff00ff00), false, false, 0xffff453a },
        { "off takes the passed colour", false, juce::Colour (0xff00ff00), false, false, 0xff00ff00 },
    };

    for (const auto& c : cases)
    {
        button.setToggleState (c.on, juce::dontSendNotification);

        juce::Image image (juce::Image::ARGB, 96, 30, true);
        {
            juce::Graphics g (image);
            g.fillAll (background);
            look.drawButtonBackground (g, button, c.passed, c.over, c.down);
        }

        const auto fill = juce::Colour (c.fill);
        // (48, 15) is the centre of the 96 by 30 button, so it must match the fill exactly.
        EXPECT_TRUE (coloursNear (image.getPixelAt (48, 15), fill, 0)) << c.what;
        // Half-circle ends: the corners stay background.
        EXPECT_TRUE (coloursNear (image.getPixelAt (1, 1), background, 0)) << c.what;
        EXPECT_TRUE (coloursNear (image.getPixelAt (94, 28), background, 0)) << c.what;
        // Two pixels in at mid-height lies inside the rounded end; the tolerance of 40 allows for
        // antialiasing there.
        EXPECT_TRUE (coloursNear (image.getPixelAt (2, 15), fill, 40)) << c.what << ": pill reaches the left end";

        // The top row is half covered by the fill; the outline adds faint cream over it.
        const auto halfFill = over (background, fill.withAlpha (0.5f));
        // The on state expects no outline, only the half-covered fill; off composites faint cream
        // over it.
        const auto topRow = c.on ? halfFill : over (halfFill, faintCream);
        // A tolerance of 3 absorbs rounding in the alpha blending.
        EXPECT_TRUE (coloursNear (image.getPixelAt (48, 0), topRow, 3)) << c.what << ": top edge";
    }
}
