#include "editor/QuorvaneEditor.h"

#include "editor/QuorvaneColours.h"
#include "editor/Typefaces.h"

#include <BinaryData.h>

#include <algorithm>
#include <cmath>

using namespace QuorvaneColours;

namespace
{
const juce::Colour background{ 0xff1b1b1b };
const juce::Colour sand{ 0xffc7b596 };
const juce::Colour green{ 0xff4cd07d };
const juce::Colour amber{ 0xffe5a83b };

constexpr float floorDb = -60.0f;
constexpr int timerIntervalMs = 33;
// Every tick counts as one thirtieth of a second, whatever the real interval.
constexpr float tickSeconds = 0.033333335f;
constexpr float attackSeconds = 0.04f;
constexpr float releaseSeconds = 0.35f;
constexpr double peakHoldMs = 1000.0;
constexpr float peakFallDbPerTick = 0.6f;
// Square root of two, a sine's peak over its RMS: the meter reads RMS on a peak
// scale, so a full-scale sine shows 0 dB.
constexpr float sinePeakOverRms = 1.4142135f;
// A decibel above the floor: a falling peak's marker goes before it reaches the
// floor, where it would hang half off the bar's left edge.
constexpr float peakMarkerLowestDb = -59.0f;
// The peak marker's cream at 178 of 255 (70 %), so the bar under it shows through.
constexpr juce::uint8 peakMarkerAlpha = 0xb2;
} // namespace

QuorvaneEditor::QuorvaneEditor (QuorvaneProcessor& processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit), processorRef (processorToEdit)
{
    setLookAndFeel (&look);

    logo =
        juce::Drawable::createFromImageData (BinaryData::quorvaneicon_svg, (size_t) BinaryData::quorvaneicon_svgSize);

    // The drawing's shapes carry no colour of their own, so they arrive as opaque black.
    if (logo != nullptr)
        logo->replaceColour (juce::Colour (0xff000000), accentViolet);

    sendGainSlider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    sendGainSlider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 64, 18);
    sendGainSlider.setTextValueSuffix (" dB");
    sendGainSlider.setTooltip ("How loud your DAW is in the session (your own output isn't changed)");
    addAndMakeVisible (sendGainSlider);
    // The value box copies its colours when the text-box style makes it, and the knob
    // had no parent then: make it again now that the look reaches it.
    sendGainSlider.sendLookAndFeelChange();
    sendGainAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        processorRef.apvts, "sendGain", sendGainSlider);

    muteButton.setClickingTogglesState (true);
    addAndMakeVisible (muteButton);
    muteAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        processorRef.apvts, "sendMute", muteButton);

    setSize (440, 252);
    startTimer (timerIntervalMs);
}

QuorvaneEditor::~QuorvaneEditor()
{
    // No tick may run on a half-destroyed editor, and no child may keep using the
    // look once the members start to go.
    stopTimer();
    setLookAndFeel (nullptr);
}

//==============================================================================
void QuorvaneEditor::resized()
{
    auto area = getLocalBounds().reduced (18);
    headerArea = area.removeFromTop (40);
    area.removeFromTop (14);

    auto right = area.removeFromRight (100);
    sendGainSlider.setBounds (right.removeFromTop (104));
    right.removeFromTop (8);
    muteButton.setBounds (right.removeFromTop (30).reduced (2, 0));

    area.removeFromRight (14);
    statusArea = area.removeFromTop (84);
    // Room for the meter's label, drawn just above the track.
    area.removeFromTop (32);
    meterArea = area.removeFromTop (8);
}

QuorvaneEditor::StatusCard QuorvaneEditor::describeConnection (const BridgeServer& bridge)
{
    const auto state = bridge.state.load();
    const auto sharing = bridge.sharing.load();

    if (state == connected && sharing)
    {
        const auto song = bridge.getSessionName();
        const auto headline = song.isEmpty() ? juce::String ("Live in your session")
                                             : juce::String (juce::CharPointer_UTF8 ("Live in \xe2\x80\x9c")) + song +
                                                   juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9d"));
        return { headline, "Co-writers hear your DAW.", green };
    }

    if (state == connected)
        return { "Connected to Quorvane", "In the session, choose Share audio > Your DAW.", accentViolet };

    if (state == noFreePort)
        return { "Can't open its connection",
                 "Ports 47231-47235 are taken (another copy of this plugin, or another app).",
                 alertRed };

    return { "Waiting for Quorvane",
             "Open your song in Chrome and start or join its session. It shares by itself once you've chosen it there.",
             sand };
}

void QuorvaneEditor::paint (juce::Graphics& g)
{
    g.fillAll (background);

    auto h = headerArea;

    if (logo != nullptr)
        logo->drawWithin (g, h.removeFromLeft (30).toFloat(), juce::RectanglePlacement::centred, 1.0f);

    h.removeFromLeft (10);

    g.setColour (cream);
    g.setFont (semiBoldFont (18.0f));
    g.drawText ("Quorvane Session", h.removeFromTop (24), juce::Justification::centredLeft, true);

    g.setColour (sand);
    g.setFont (regularFont (12.0f));
    g.drawText ("Your DAW, live in a song session", h, juce::Justification::centredLeft, true);

    const auto card = statusArea.toFloat();
    g.setColour (panel);
    g.fillRoundedRectangle (card, 16.0f);
    g.setColour (faintCream);
    g.drawRoundedRectangle (card.reduced (0.5f), 16.0f, 1.0f);

    const auto status = describeConnection (processorRef.bridge);

    auto inner = statusArea.reduced (16, 12);
    auto row = inner.removeFromTop (22);

    g.setColour (status.dotColour);
    g.fillEllipse (row.removeFromLeft (10).withSizeKeepingCentre (10, 10).toFloat());
    row.removeFromLeft (8);

    g.setColour (cream);
    g.setFont (semiBoldFont (14.0f));
    g.drawText (status.headline, row, juce::Justification::centredLeft, true);

    inner.removeFromTop (2);
    g.setColour (sand);
    g.setFont (regularFont (12.0f));
    g.drawFittedText (status.detail, inner, juce::Justification::topLeft, 2, 0.0f);

    const auto m = meterArea;
    const auto mf = m.toFloat();

    g.setColour (sand);
    g.setFont (regularFont (11.0f));
    g.drawText ("Send",
                juce::Rectangle<int> (m.getX(), m.getY() - 17, m.getWidth(), 14),
                juce::Justification::centredLeft,
                true);

    g.setColour (panel);
    g.fillRoundedRectangle (mf, 4.0f);

    if (peakHoldDb >= 0.0f)
        g.setColour (alertRed);
    else if (levelDb > -3.0f)
        g.setColour (amber);
    else
        g.setColour (green);

    g.fillRoundedRectangle (mf.withWidth (std::max (0.0f, mf.getWidth() * levelToProportion (levelDb))), 4.0f);

    if (peakHoldDb > peakMarkerLowestDb)
    {
        // Two pixels wide, centred on the held level.
        g.setColour (cream.withAlpha (peakMarkerAlpha));
        g.fillRect (
            juce::Rectangle<float> ((float) m.getWidth() * levelToProportion (peakHoldDb) + (float) m.getX() - 1.0f,
                                    (float) m.getY(),
                                    2.0f,
                                    (float) m.getHeight()));
    }
}

//==============================================================================
void QuorvaneEditor::timerCallback()
{
    // Three independent exchanges: a block landing between them may be split
    // across two ticks, which only the meter sees.
    const auto sum = processorRef.meterSumSquares.exchange (0.0f);
    const auto count = processorRef.meterSampleCount.exchange (0);
    const auto peak = processorRef.meterPeak.exchange (0.0f);

    auto level = floorDb;

    if (count >= 1)
        level = juce::Decibels::gainToDecibels (std::sqrt (sum / (float) count) * sinePeakOverRms, floorDb);

    const auto peakDb = juce::Decibels::gainToDecibels (peak, floorDb);

    const auto timeConstant = level > levelDb ? attackSeconds : releaseSeconds;
    const auto k = std::exp (-tickSeconds / timeConstant);
    levelDb = levelDb + (1.0f - k) * (level - levelDb);

    const auto now = millisecondClock();

    if (peakDb >= peakHoldDb)
    {
        peakHoldDb = peakDb;
        peakHoldTimeMs = now;
    }
    else if (now - peakHoldTimeMs > peakHoldMs)
    {
        peakHoldDb = std::max (peakHoldDb - peakFallDbPerTick, peakDb);
    }

    repaint();
}

float QuorvaneEditor::levelToProportion (float levelInDb) const
{
    const auto v = (levelInDb - floorDb) / -floorDb;
    return v < 0.0f ? 0.0f : std::min (1.0f, v);
}
