/*
 * Helpers for editor tests. QuorvaneEditorProbe reaches the editor's private members and its
 * timer, so a test can run ticks by hand, swap the clock and read layout areas. EditorFixture
 * stops the processor's bridge thread before building the editor, so the connection fields it
 * shows are only what a test sets. coloursNear and expectPixels compare rendered pixels with a
 * per-channel tolerance.
 */
#pragma once

#include "BridgeServerProbe.h"
#include "EditorPalette.h"
#include "editor/QuorvaneEditor.h"
#include "processor/QuorvaneProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

struct QuorvaneEditorProbe
{
    // Runs the timer callback synchronously on the calling thread, without a message loop.
    static void tick (QuorvaneEditor& e) { e.timerCallback(); }
    // The references below point into the editor, so they must not be used after the editor is
    // reset.
    static float& levelDb (QuorvaneEditor& e) { return e.levelDb; }
    static float& peakHoldDb (QuorvaneEditor& e) { return e.peakHoldDb; }
    // Clock readings the editor makes after this come from the given function, so timing is under
    // the test's control.
    static void setClock (QuorvaneEditor& e, double (*clock)()) { e.millisecondClock = clock; }
    static juce::Slider& slider (QuorvaneEditor& e) { return e.sendGainSlider; }
    static juce::TextButton& muteButton (QuorvaneEditor& e) { return e.muteButton; }
    static juce::Rectangle<int> headerArea (const QuorvaneEditor& e) { return e.headerArea; }
    static juce::Rectangle<int> statusArea (const QuorvaneEditor& e) { return e.statusArea; }
    static juce::Rectangle<int> meterArea (const QuorvaneEditor& e) { return e.meterArea; }
    static void dropLogo (QuorvaneEditor& e) { e.logo.reset(); }
    static bool timerRunning (const QuorvaneEditor& e) { return e.isTimerRunning(); }
    static int timerInterval (const QuorvaneEditor& e) { return e.getTimerInterval(); }
    // Gives back the editor itself seen as its Timer base.
    static juce::Timer& timer (QuorvaneEditor& e) { return e; }
    static QuorvaneLook& look (QuorvaneEditor& e) { return e.look; }
};

// A processor whose bridge thread is stopped, so the connection fields the
// editor reads are whatever a test sets.
class EditorFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Stopping comes first, so no bridge thread can overwrite the fields that setConnection
        // stores.
        processor.bridge.stop();
        // This is set before the editor exists, so its first read already sees listening, not
        // sharing, with no song.
        setConnection (listening, false, {});
        editor = std::make_unique<QuorvaneEditor> (processor);
    }

    // The editor goes before the processor it was built on.
    void TearDown() override { editor.reset(); }

    void setConnection (int state, bool sharing, const juce::String& song)
    {
        processor.bridge.state.store (state);
        processor.bridge.sharing.store (sharing);
        BridgeServerProbe::setSessionName (processor.bridge, song);
    }

    // Child components are included, at scale 1, so pixel coordinates match editor coordinates.
    juce::Image render() { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

    void setGainParameter (float dB)
    {
        auto* p = processor.apvts.getParameter ("sendGain");
        // convertTo0to1 maps decibels into the parameter's normalised range, and listeners hear
        // the change as they would from a host.
        p->setValueNotifyingHost (p->convertTo0to1 (dB));
    }

    QuorvaneProcessor processor;
    std::unique_ptr<QuorvaneEditor> editor;
};

inline ::testing::AssertionResult coloursNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    const auto diff = [] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b); };
    const auto worst = juce::jmax (
        juce::jmax (diff (actual.getAlpha(), expected.getAlpha()), diff (actual.getRed(), expected.getRed())),
        juce::jmax (diff (actual.getGreen(), expected.getGreen()), diff (actual.getBlue(), expected.getBlue())));

    // The tolerance is inclusive on the worst channel. For example, differences of 1, 0, 2 and 0
    // pass with tolerance 2.
    if (worst <= tolerance)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "colour " << actual.toDisplayString (true) << " where "
                                         << expected.toDisplayString (true) << " was expected (tolerance " << tolerance
                                         << ")";
}

// What a colour of the given alpha composes to over an opaque background.
inline juce::Colour over (juce::Colour background, juce::Colour top) { return background.overlaidWith (top); }

// Checks each pixel of a table against a rendered picture, named in any failure.
template <typename Table>
void expectPixels (const juce::Image& image, const Table& table, const char* picture)
{
    // Each table entry needs x, y, expected, tolerance and what. EXPECT reports every wrong pixel,
    // not only the first.
    for (const auto& p : table)
        EXPECT_TRUE (coloursNear (image.getPixelAt (p.x, p.y), p.expected, p.tolerance)) << picture << ": " << p.what;
}
