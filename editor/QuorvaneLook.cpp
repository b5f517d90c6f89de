/*
 * Sets the shared look for the editor's controls. The constructor installs the typeface from
 * loadTypeface (false) as the default sans-serif and sets the colours for slider text boxes, text
 * buttons and tooltips. The overrides draw pill-shaped buttons and a ring-style rotary knob. The
 * framework calls these drawing methods, and each one paints within the bounds it is given without
 * writing any member.
 */
#include "editor/QuorvaneLook.h"

#include "editor/QuorvaneColours.h"
#include "editor/Typefaces.h"

#include <algorithm>
#include <cmath>

using namespace QuorvaneColours;

namespace
{
const juce::Colour deepViolet{ 0xff8668c9 };

constexpr float knobInset = 6.0f;
constexpr float knobStrokeWidth = 5.0f;
constexpr float thumbDiameter = 7.0f;
} // namespace

QuorvaneLook::QuorvaneLook()
{
    setDefaultSansSerifTypeface (loadTypeface (false));

    setColour (juce::Slider::textBoxTextColourId, cream);
    // The outline and background are fully transparent, so the value box shows only its cream text
    // over the window.
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000));
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0x00000000));
    setColour (juce::TextButton::buttonColourId, panel);
    setColour (juce::TextButton::buttonOnColourId, alertRed);
    setColour (juce::TextButton::textColourOffId, cream);
    setColour (juce::TextButton::textColourOnId, juce::Colour (0xffffffff));
    setColour (juce::TooltipWindow::backgroundColourId, panel);
    setColour (juce::TooltipWindow::textColourId, cream);
}

//==============================================================================
void QuorvaneLook::drawButtonBackground (juce::Graphics& g,
                                         juce::Button& button,
                                         const juce::Colour& backgroundColour,
                                         bool shouldDrawButtonAsHighlighted,
                                         bool shouldDrawButtonAsDown)
{
    // A toggled button, such as the editor's mute, counts as on here.
    const auto isOn = button.getToggleState();
    // An "on" toggle is always the alert red, whatever colour the button was given.
    auto colour = isOn ? alertRed : backgroundColour;

    // Down is tested first, so a pressed button that is also hovered gets the stronger 0.15
    // brightening.
    if (shouldDrawButtonAsDown)
        colour = colour.brighter (0.15f);
    else if (shouldDrawButtonAsHighlighted)
        colour = colour.brighter (0.08f);

    const auto r = button.getLocalBounds().toFloat().reduced (0.5f);
    // Using half the height as the corner size turns both ends into semicircles, which gives a
    // pill shape.
    const auto cornerSize = r.getHeight() * 0.5f;

    g.setColour (colour);
    g.fillRoundedRectangle (r, cornerSize);

    // Only the off state gets the faint outline; the red on fill is drawn without one.
    if (!isOn)
    {
        g.setColour (faintCream);
        g.drawRoundedRectangle (r, cornerSize, 1.0f);
    }
}

juce::Font QuorvaneLook::getTextButtonFont (juce::TextButton&, int) { return semiBoldFont (13.0f); }

//==============================================================================
juce::Font QuorvaneLook::getLabelFont (juce::Label&) { return regularFont (12.0f); }

//==============================================================================
void QuorvaneLook::drawRotarySlider (juce::Graphics& g,
                                     int x,
                                     int y,
                                     int width,
                                     int height,
                                     float sliderPosProportional,
                                     float rotaryStartAngle,
                                     float rotaryEndAngle,
                                     juce::Slider&)
{
    // The knob sits knobInset in from every side. Areas narrower than 12 pixels clamp to 0 rather
    // than going negative.
    const auto left = (float) x + knobInset;
    const auto top = (float) y + knobInset;
    const auto w = std::max (0.0f, (float) width - 2.0f * knobInset);
    const auto h = std::max (0.0f, (float) height - 2.0f * knobInset);

    const auto cx = left + w / 2.0f;
    const auto cy = top + h / 2.0f;
    // The radius fits the smaller side and is pulled in by half the stroke so the ring stays
    // inside. For example, a 100 by 80 area gives w 88, h 68 and a radius of 34 - 2.5 = 31.5.
    const auto radius = std::min (w, h) / 2.0f - knobStrokeWidth / 2.0f;
    // The angle moves linearly from the start angle to the end angle by the slider's proportion.
    const auto angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);

    const juce::PathStrokeType stroke (knobStrokeWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    // Too small a knob has no ring to draw, only its thumb.
    const auto strokeArc = [&] (float toAngle)
    {
        if (radius <= 0.0f)
            return;

        juce::Path arc;
        arc.addCentredArc (cx, cy, radius, radius, 0.0f, rotaryStartAngle, toAngle, true);

        // Stroking is skipped when the arc came out empty or when nothing would be visible.
        if (!arc.isEmpty() && !g.isClipEmpty())
            g.strokePath (arc, stroke);
    };

    // The dim full-length track is drawn first, then the gradient arc goes over it up to the
    // current value.
    g.setColour (faintCream.withAlpha (0.25f));
    strokeArc (rotaryEndAngle);

    // The gradient runs from deep violet at the bottom-left corner to the accent violet at the
    // top-right.
    g.setGradientFill (juce::ColourGradient (deepViolet, left, top + h, accentViolet, left + w, top, false));
    strokeArc (angle);

    // Angles run clockwise from twelve o'clock, hence sin for x and minus cos for y. For example,
    // angle 0 puts the thumb directly above the centre on the ring's middle line.
    const auto thumbX = cx + radius * std::sin (angle);
    const auto thumbY = cy - radius * std::cos (angle);
    g.setColour (cream);
    g.fillEllipse (thumbX - thumbDiameter / 2.0f, thumbY - thumbDiameter / 2.0f, thumbDiameter, thumbDiameter);
}
