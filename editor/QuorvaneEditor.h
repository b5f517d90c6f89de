#pragma once

#include "editor/QuorvaneLook.h"
#include "processor/QuorvaneProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/*  The plug-in's fixed 440 by 252 window: header, status card, send meter, the
    send-gain knob and the mute toggle.

    Threading contract: everything here runs on the message thread. The editor
    learns everything by polling on its 33 ms timer: it takes the processor's meter
    accumulators with exchanges against 0 and loads the bridge's state and sharing
    flag (seq-cst) on each paint; the song name is copied under the bridge's lock.
    It changes the processor only through the two parameter attachments. The meter
    fields are plain: only the message thread touches them.
*/
class QuorvaneEditor final : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit QuorvaneEditor (QuorvaneProcessor& processorToEdit);
    ~QuorvaneEditor() override;

    //==============================================================================
    // juce::Component
    void paint (juce::Graphics& g) override;
    void resized() override;

    // What the status card says about the bridge's connection.
    struct StatusCard
    {
        juce::String headline;
        juce::String detail;
        juce::Colour dotColour;
    };

    // Loads state, then sharing; copies the song name only when live.
    static StatusCard describeConnection (const BridgeServer& bridge);

    // The filled fraction of the meter for a level in dB: 0 at -60 and below, 1 at 0 and above.
    float levelToProportion (float levelInDb) const;

private:
    //==============================================================================
    // juce::Timer
    void timerCallback() override;

    friend struct QuorvaneEditorProbe; // tests reach the meter state and controls through this

    // Declared first: built before and destroyed after every child that uses it.
    QuorvaneLook look;
    QuorvaneProcessor& processorRef;
    std::unique_ptr<juce::Drawable> logo; // may stay null if the logo cannot be read
    juce::Slider sendGainSlider;
    juce::TextButton muteButton{ "Mute send" };
    // After the controls they bind, so they are destroyed first.
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> sendGainAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> muteAttachment;

    // Meter state, message thread only.
    float levelDb = -60.0f;
    float peakHoldDb = -60.0f;
    double peakHoldTimeMs = 0.0;

    juce::Rectangle<int> headerArea;
    juce::Rectangle<int> statusArea;
    juce::Rectangle<int> meterArea;

    // The peak hold's clock; a seam so tests can set the time.
    double (*millisecondClock)() = &juce::Time::getMillisecondCounterHiRes;

    // Shows the knob's tooltip inside the window rather than as a desktop window of its own.
    juce::TooltipWindow tooltipWindow{ this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorvaneEditor)
};
