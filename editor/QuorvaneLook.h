#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/*  The editor's look: pill-shaped toggle, arc knob, the embedded typefaces and the
    colours of the controls. One per editor, set on the editor only, never made the
    framework's default.

    Threading contract: message thread only, like the painting that calls it. It
    has no fields of its own; its colours and default typeface are set once, in
    the constructor.
*/
class QuorvaneLook final : public juce::LookAndFeel_V4
{
public:
    QuorvaneLook();

    //==============================================================================
    // juce::Button::LookAndFeelMethods
    void drawButtonBackground (juce::Graphics& g,
                               juce::Button& button,
                               const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted,
                               bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;

    //==============================================================================
    // juce::Label::LookAndFeelMethods
    juce::Font getLabelFont (juce::Label& label) override;

    //==============================================================================
    // juce::Slider::LookAndFeelMethods
    void drawRotarySlider (juce::Graphics& g,
                           int x,
                           int y,
                           int width,
                           int height,
                           float sliderPosProportional,
                           float rotaryStartAngle,
                           float rotaryEndAngle,
                           juce::Slider& slider) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorvaneLook)
};
