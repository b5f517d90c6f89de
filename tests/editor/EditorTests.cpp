/*
 * Tests the plugin's editor: its fixed layout, the level meter's rise, fall and peak hold, the
 * status card's texts and colours, pixel checks of the painted parts, the link between controls
 * and parameters, and what happens at teardown. Most tests use the EditorFixture's editor and
 * processor, and reach private state through QuorvaneEditorProbe. They often set the meter's level
 * and held peak directly before rendering. Meter tests fill the processor's atomics with
 * feedAndTick and drive time through fakeClock, so each tick reads what the audio side summed and
 * then clears it. Pixel tests compare a rendered image against expected colours, or against text
 * drawn separately by renderText, and the status test also writes one PNG per case into the
 * screenshot folder.
 */
#include "EditorTestSupport.h"
#include "PaintedEditor.h"

#include "editor/Typefaces.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <vector>

using namespace EditorPalette;

namespace
{
// Peak marker colour. Expected pixels always blend it with over() onto panel or background,
// because a marker pixel is never this colour flat.
const juce::Colour markerColour = cream.withAlpha ((juce::uint8) 0xb2);

// The marks put around a song name in the live headline. Each takes three bytes in UTF-8, and the
// byte count at the end of the status test depends on that.
const juce::String leftQuote = juce::CharPointer_UTF8 ("\xe2\x80\x9c");
const juce::String rightQuote = juce::CharPointer_UTF8 ("\xe2\x80\x9d");

// Test-controlled time in milliseconds, which the editor reads once setClock installs fakeClock.
// It persists across tests and is never reset, so the peak-hold tests assign absolute times before
// they rely on the one-second hold.
double fakeNowMs = 0.0;
double fakeClock() { return fakeNowMs; }

// One tick of the editor's timer after the audio thread handed over `count`
// samples of constant level `gain` (both channels counted) with the given peak.
void feedAndTick (QuorvaneProcessor& p, QuorvaneEditor& e, float gain, int count, float peak)
{
    // Stores what the audio side would have summed. With a constant level, the sum of squares is
    // gain squared times count, so 0.1/sqrt 2 over 512 samples gives 0.005 * 512 = 2.56.
    p.meterSumSquares.store (gain * gain * (float) count);
    p.meterSampleCount.store (count);
    p.meterPeak.store (peak);
    // The tick reads these three atomics and, as the tick test checks, resets them to zero.
    QuorvaneEditorProbe::tick (e);
}

// Returns the first Label among the slider's children, which the value-box test uses as the text
// box, or null when no child is a Label.
juce::Label* findValueBox (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;

    return nullptr;
}

juce::MouseEvent mouseEventFor (juce::Component& c)
{
    const auto now = juce::Time::getCurrentTime();
    const auto centre = c.getLocalBounds().getCentre().toFloat();
    // A left-button event at the centre of c, with c as both the event and originating component,
    // the current time as both event and press time, a click count of 1 and no drag.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(),
                             centre,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                             juce::MouseInputSource::defaultPressure,
                             juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation,
                             juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY,
                             &c,
                             &c,
                             now,
                             centre,
                             now,
                             1,
                             false);
}

void click (juce::Button& button)
{
    const auto e = mouseEventFor (button);
    // Through the component's interface, as the framework delivers them.
    auto& component = static_cast<juce::Component&> (button);
    // A juce::Button by default fires its click on the mouse-up that follows a mouse-down over it,
    // so both calls are needed to toggle the button and update its parameter.
    component.mouseDown (e);
    component.mouseUp (e);
}

// The text as the editor would draw it, on the card's colour, for comparing
// against a crop of a rendered editor.
juce::Image renderText (const juce::String& text, juce::Rectangle<int> box, const juce::Font& font, bool fitted)
{
    // A cleared ARGB image the size of the box, then filled with panel, so the reference has the
    // card's ground and no transparent pixels to skew the comparison.
    juce::Image image (juce::Image::ARGB, box.getWidth(), box.getHeight(), true);
    juce::Graphics g (image);
    g.fillAll (panel);
    // Callers pass fitted for a detail line (sand, top-left, at most two lines) and not for a
    // headline (cream, single line, vertically centred, with an ellipsis when too wide).
    g.setColour (fitted ? sand : cream);
    g.setFont (font);

    if (fitted)
        g.drawFittedText (text, image.getBounds(), juce::Justification::topLeft, 2, 0.0f);
    else
        g.drawText (text, image.getBounds(), juce::Justification::centredLeft, true);

    return image;
}

// Largest channel difference between a crop of `image` at `box` and `reference`.
int worstDifference (const juce::Image& image, juce::Rectangle<int> box, const juce::Image& reference)
{
    int worst = 0;

    // The reference is read from (0, 0) and the image at the box's offset, so the reference must
    // be at least as large as the box and the box must lie inside the image. Alpha is ignored.
    // Identical text gives a few units of anti-aliasing jitter, while different text gives a large
    // gap.
    for (int y = 0; y < box.getHeight(); ++y)
        for (int x = 0; x < box.getWidth(); ++x)
        {
            const auto a = image.getPixelAt (box.getX() + x, box.getY() + y);
            const auto b = reference.getPixelAt (x, y);
            worst = juce::jmax (worst,
                                std::abs ((int) a.getRed() - (int) b.getRed()),
                                std::abs ((int) a.getGreen() - (int) b.getGreen()),
                                std::abs ((int) a.getBlue() - (int) b.getBlue()));
        }

    return worst;
}

// Returns true at the first pixel that coloursNear does not accept within 24 of the ground colour.
// A box of plain ground is scanned in full and returns false.
bool hasInk (const juce::Image& image, juce::Rectangle<int> box, juce::Colour ground)
{
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
            if (!coloursNear (image.getPixelAt (x, y), ground, 24))
                return true;

    return false;
}
} // namespace

//==============================================================================
using EditorLayout = EditorFixture;

TEST_F (EditorLayout, WindowAndEveryRectangleAfterConstruction)
{
    // Everything is compared exactly, so moving any part by a pixel fails here and in the pixel
    // tests. Those tests hard-code points such as y 192, the middle row of the meter area from 188
    // to 196.
    EXPECT_EQ (editor->getWidth(), PaintedEditor::width);
    EXPECT_EQ (editor->getHeight(), PaintedEditor::height);
    EXPECT_FALSE (editor->isResizable());

    const struct
    {
        const char* what;
        juce::Rectangle<int> actual, expected;
    } cases[] = {
        { "headerArea", QuorvaneEditorProbe::headerArea (*editor), { 18, 18, 404, 40 } },
        { "statusArea", QuorvaneEditorProbe::statusArea (*editor), { 18, 72, 290, 84 } },
        { "meterArea", QuorvaneEditorProbe::meterArea (*editor), { 18, 188, 290, 8 } },
        { "sendGainSlider", QuorvaneEditorProbe::slider (*editor).getBounds(), { 322, 72, 100, 104 } },
        { "muteButton", QuorvaneEditorProbe::muteButton (*editor).getBounds(), { 324, 184, 96, 30 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.actual, c.expected) << c.what;

    auto& slider = QuorvaneEditorProbe::slider (*editor);
    // Text box below the knob, 64 by 18 and editable, because the value-box test types into it.
    EXPECT_EQ (slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_EQ (slider.getTextBoxWidth(), 64);
    EXPECT_EQ (slider.getTextBoxHeight(), 18);
    EXPECT_TRUE (slider.isTextBoxEditable());
    EXPECT_EQ (slider.getTooltip(), "How loud your DAW is in the session (your own output isn't changed)");
    EXPECT_EQ (QuorvaneEditorProbe::muteButton (*editor).getButtonText(), "Mute send");
    EXPECT_EQ (QuorvaneEditorProbe::muteButton (*editor).getName(), "Mute send");
}

TEST (EditorFactory, ProcessorMakesAQuorvaneEditor)
{
    QuorvaneProcessor processor;
    // Every test that builds its own processor stops its bridge straight after construction.
    processor.bridge.stop();
    EXPECT_TRUE (processor.hasEditor());

    // createEditorIfNeeded gives the caller ownership; the processor only records the editor as
    // active, and that record must clear when the editor is destroyed.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    ASSERT_NE (dynamic_cast<QuorvaneEditor*> (editor.get()), nullptr);
    EXPECT_EQ (processor.getActiveEditor(), editor.get());

    editor.reset();
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
}

//==============================================================================
using EditorMeter = EditorFixture;

TEST (EditorMapping, LevelToProportion)
{
    QuorvaneProcessor processor;
    processor.bridge.stop();
    QuorvaneEditor editor (processor);

    const struct
    {
        float dB, proportion;
    } cases[] = { { -70.0f, 0.0f },  { -60.0f, 0.0f }, { -30.0f, 0.5f },
                  { -15.0f, 0.75f }, { 0.0f, 1.0f },   { 6.0f, 1.0f } };

    // The cases fit (dB + 60) / 60 clamped to 0..1. For example -15 gives 45/60 = 0.75, while -70
    // and +6 give 0 and 1.
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (editor.levelToProportion (c.dB), c.proportion) << c.dB << " dB";
}

TEST_F (EditorMeter, AttackAndReleaseCloseAFixedShareOfTheDistancePerTick)
{
    QuorvaneEditorProbe::setClock (*editor, &fakeClock);

    const struct
    {
        const char* what;
        float startDb;
        float gain; // constant level of the samples handed over
        int count;
        float expectedDb;
    } cases[] = {
        // sqrt (mean square) x sqrt 2: a constant 0.1 reads as -20 dB + 3 dB.
        { "attack from the floor", -60.0f, 0.1f / 1.4142135f, 512, -60.0f + 0.5654018f * 40.0f },
        { "attack from -30", -30.0f, 0.5f / 1.4142135f, 512, -30.0f + 0.5654018f * (30.0f - 6.0206f) },
        { "release after silence", 0.0f, 0.0f, 0, 0.0f + 0.0908436f * -60.0f },
        { "release on all-zero samples", -10.0f, 0.0f, 512, -10.0f + 0.0908436f * -50.0f },
        { "release when equal stays", -20.0f, 0.1f / 1.4142135f, 512, -20.0f },
        { "release towards a lower level", -6.0f, 0.1f / 1.4142135f, 512, -6.0f + 0.0908436f * -14.0f },
        { "positive levels are not capped", 0.0f, 2.0f / 1.4142135f, 512, 0.5654018f * 6.0206f },
    };

    for (const auto& c : cases)
    {
        // The start level is set directly so cases stay independent. The target is 20 log10 of
        // sqrt(sum/count) times sqrt 2, or -60 when the count or sum is zero. The new level is
        // start + share * (target - start), with a share of 0.5654018 when rising and 0.0908436
        // when falling. When start equals target, the level does not move.
        QuorvaneEditorProbe::levelDb (*editor) = c.startDb;
        feedAndTick (processor, *editor, c.gain, c.count, 0.0f);
        EXPECT_NEAR (QuorvaneEditorProbe::levelDb (*editor), c.expectedDb, 2.0e-3f) << c.what;
    }
}

TEST_F (EditorMeter, TickTakesTheAccumulatorsAndRepeatsTheSameShareWhateverTheInterval)
{
    QuorvaneEditorProbe::setClock (*editor, &fakeClock);

    // Everything accumulated since the last read counts in the first tick.
    feedAndTick (processor, *editor, 0.5f / 1.4142135f, 4096, 0.5f);
    // The tick consumed all three accumulators, so the following bare ticks see a count of 0 and
    // release towards -60.
    EXPECT_EQ (processor.meterSumSquares.load(), 0.0f);
    EXPECT_EQ (processor.meterSampleCount.load(), 0);
    EXPECT_EQ (processor.meterPeak.load(), 0.0f);
    // 4096 samples at a reading of 0.5 give a -6.0206 dB target; the first tick closes one attack
    // share of the roughly 54 dB gap from the -60 start.
    EXPECT_NEAR (QuorvaneEditorProbe::levelDb (*editor), -60.0f + 0.5654018f * (60.0f - 6.0206f), 2.0e-3f);

    // Silence: each tick closes the same share of the way, whatever time passed.
    for (int tick = 0; tick < 3; ++tick)
    {
        // The intervals are 1, 5000 and 1 ms, yet the release share stays 0.0908436 each time, so
        // the meter counts ticks, not elapsed time.
        fakeNowMs += tick == 1 ? 5000.0 : 1.0;
        const auto before = QuorvaneEditorProbe::levelDb (*editor);
        QuorvaneEditorProbe::tick (*editor);
        EXPECT_NEAR (QuorvaneEditorProbe::levelDb (*editor), before + 0.0908436f * (-60.0f - before), 1.0e-3f);
    }
}

TEST_F (EditorMeter, PeakHoldsForOneSecondThenFallsAndAnEqualPeakRestartsTheHold)
{
    QuorvaneEditorProbe::setClock (*editor, &fakeClock);
    const auto minus6 = juce::Decibels::decibelsToGain (-6.0f);

    struct Step
    {
        double atMs;
        float peakGain; // 0: nothing sent
        float expectedHoldDb;
    };

    const Step steps[] = {
        { 10000.0, minus6, -6.0f },  // a new peak
        { 10900.0, minus6, -6.0f },  // equal: the hold starts again
        { 11500.0, 0.0f, -6.0f },    // 600 ms into the new hold
        { 11900.0, 0.0f, -6.0f },    // exactly 1000 ms: still holding
        { 11900.5, 0.0f, -6.6f },    // past it: first fall
        { 11933.5, 0.0f, -7.2f },    // one fall per tick
        { 11966.5, 0.01f, -7.8f },   // a lower peak (-40 dB) does not stop the fall
        { 11999.5, 0.1f, -8.4f },    // nor does -20 dB
        { 12032.5, 0.5f, -6.0206f }, // one above the falling value takes over
    };

    for (const auto& s : steps)
    {
        // Times are absolute, so the hold runs from 10900, the last equal peak. 11900 is exactly
        // 1000 ms and still held, and 11900.5 is past it. After that each tick drops 0.6 dB,
        // whatever the interval, until a peak above the falling value replaces it.
        fakeNowMs = s.atMs;
        feedAndTick (processor, *editor, 0.0f, 0, s.peakGain);
        EXPECT_NEAR (QuorvaneEditorProbe::peakHoldDb (*editor), s.expectedHoldDb, 1.0e-3f) << "at " << s.atMs;
    }

    // A falling peak stops at the current peak.
    fakeNowMs += 1001.0;
    // 1001 ms after the -6.0206 takeover the hold has expired and a fall would give about -6.62,
    // which is below the -6.3 peak, so -6.3 becomes the held value.
    feedAndTick (processor, *editor, 0.0f, 0, juce::Decibels::decibelsToGain (-6.3f));
    EXPECT_NEAR (QuorvaneEditorProbe::peakHoldDb (*editor), -6.3f, 1.0e-3f);
}

TEST_F (EditorMeter, MinusSixFallsToMinus59Point4After89TicksAndIsNoLongerDrawn)
{
    QuorvaneEditorProbe::setClock (*editor, &fakeClock);
    // -59.4 is 0.6 dB above the -60 floor: 290 * 0.6 / 60 = 2.9, truncated to 2, puts the point at
    // x 20.
    const auto markerPixel = juce::Point<int> (18 + (int) (290.0f * (0.6f / 60.0f)), 192); // at -59.4

    fakeNowMs = 50000.0;
    feedAndTick (processor, *editor, 0.0f, 0, juce::Decibels::decibelsToGain (-6.0f));

    int fallingTicks = 0;

    // With ticks every 33 ms, the first 30 end at 990 ms and still hold, and the 31st at 1023 ms
    // starts the fall. 89 falls of 0.6 dB take -6 to -59.4. The 200 cap ends the loop if the hold
    // never expires.
    for (int tick = 0; tick < 200 && fallingTicks < 89; ++tick)
    {
        fakeNowMs += 33.0;
        const auto before = QuorvaneEditorProbe::peakHoldDb (*editor);
        QuorvaneEditorProbe::tick (*editor);

        if (QuorvaneEditorProbe::peakHoldDb (*editor) < before)
            ++fallingTicks;
        else
            EXPECT_LE (fakeNowMs - 50000.0, 1000.0) << "held past one second";
    }

    ASSERT_EQ (fallingTicks, 89);
    EXPECT_NEAR (QuorvaneEditorProbe::peakHoldDb (*editor), -59.4f, 1.0e-3f);

    // -59.4 is not above -59: no marker over the (empty) track.
    QuorvaneEditorProbe::levelDb (*editor) = -60.0f;
    EXPECT_TRUE (coloursNear (render().getPixelAt (markerPixel.x, markerPixel.y), panel, 2));

    fakeNowMs += 33.0;
    // One more 0.6 dB fall takes -59.4 to -60.
    QuorvaneEditorProbe::tick (*editor);
    EXPECT_NEAR (QuorvaneEditorProbe::peakHoldDb (*editor), -60.0f, 1.0e-3f);
}

TEST_F (EditorMeter, BarColourAndMarkerThresholds)
{
    // x 60 lies in the filled bar for every level in the table; the lowest, -30 dB, fills from 18
    // to 18 + 145 = 163.
    const auto barPixel = juce::Point<int> (60, 192);

    const struct
    {
        const char* what;
        float levelDb, peakHoldDb;
        juce::Colour bar;
    } bars[] = {
        { "exactly -3 is green", -3.0f, -3.0f, green },
        { "above -3 is amber", -2.99f, -2.0f, amber },
        { "a held peak of 0 dB is red", -30.0f, 0.0f, red },
        { "a held peak above 0 dB is red", -30.0f, 4.0f, red },
        { "a held peak just below 0 dB is not red", -30.0f, -0.01f, green },
        { "amber level below a red peak", -1.0f, 0.0f, red },
    };

    for (const auto& c : bars)
    {
        // The table shows the rule: red when the held peak is at or above 0 dB, otherwise amber
        // when the level is above -3, otherwise green.
        QuorvaneEditorProbe::levelDb (*editor) = c.levelDb;
        QuorvaneEditorProbe::peakHoldDb (*editor) = c.peakHoldDb;
        EXPECT_TRUE (coloursNear (render().getPixelAt (barPixel.x, barPixel.y), c.bar, 0)) << c.what;
    }

    // The marker: 2 pixels from 17 + 290 q; at -58.9 q = 1.1/60, so x 22.3 to 24.3.
    const struct
    {
        float peakHoldDb;
        bool drawn;
    } markers[] = { { -59.0f, false }, { -58.9f, true } };

    // The level is at the floor so the bar is empty and pixel 23 shows only track or marker.
    QuorvaneEditorProbe::levelDb (*editor) = -60.0f;

    for (const auto& c : markers)
    {
        QuorvaneEditorProbe::peakHoldDb (*editor) = c.peakHoldDb;
        const auto pixel = render().getPixelAt (23, 192);
        // A held peak of -59 itself draws nothing; the marker appears only for peaks strictly
        // above -59.
        EXPECT_TRUE (coloursNear (pixel, c.drawn ? over (panel, markerColour) : panel, 2)) << c.peakHoldDb;
    }

    // A held peak at or above 0 dB sits on the track's right edge, one pixel each side.
    QuorvaneEditorProbe::peakHoldDb (*editor) = 3.0f;
    // For any held peak of 0 dB or more, the marker starts at 17 + 290 = 307 and is 2 pixels wide,
    // while the track ends at 308. That puts x 307 over panel and x 308 over background, and
    // leaves 309 untouched.
    const auto image = render();
    EXPECT_TRUE (coloursNear (image.getPixelAt (307, 192), over (panel, markerColour), 12));
    EXPECT_TRUE (coloursNear (image.getPixelAt (308, 192), over (background, markerColour), 2));
    EXPECT_TRUE (coloursNear (image.getPixelAt (309, 192), background, 0));
}

//==============================================================================
using EditorStatus = EditorFixture;

namespace
{
struct StatusCase
{
    // The name is also used in failure messages and in the PNG file name.
    const char* name; // also the screenshot's name
    // Connection state as handed to setConnection; the expected card for this state, sharing flag
    // and song follows.
    int state;
    bool sharing;
    juce::String song;
    juce::String headline;
    juce::String detail;
    juce::Colour dot;
};

const juce::String liveDetail = "Co-writers hear your DAW.";
const juce::String connectedDetail = "In the session, choose Share audio > Your DAW.";
const juce::String noPortDetail = "Ports 47231-47235 are taken (another copy of this plugin, or another app).";
const juce::String waitingDetail =
    "Open your song in Chrome and start or join its session. It shares by itself once you've chosen it there.";

// The five cases the card knows, one row each; screenshots are taken of these.
std::vector<StatusCase> fiveCases()
{
    // Sharing changes the card only in the connected state. With a song it quotes the name,
    // without one it says your session, and not sharing gives the violet connected card whether or
    // not a song is set.
    return {
        { "live-song",
          connected,
          true,
          "Night Drive",
          "Live in " + leftQuote + "Night Drive" + rightQuote,
          liveDetail,
          green },
        { "live", connected, true, "", "Live in your session", liveDetail, green },
        { "connected", connected, false, "Night Drive", "Connected to Quorvane", connectedDetail, violet },
        { "no-free-port", noFreePort, false, "", "Can't open its connection", noPortDetail, red },
        { "waiting", listening, false, "", "Waiting for Quorvane", waitingDetail, sand },
    };
}
} // namespace

TEST_F (EditorStatus, EveryStateAndSharingCombinationGivesItsTexts)
{
    auto cases = fiveCases();
    const juce::String blankQuoted = "Live in " + leftQuote + " " + rightQuote;
    // A song of one space is quoted as it is rather than given the your-session text, and the next
    // row keeps quotes, ampersands and angle brackets with no escaping or trimming.
    cases.push_back ({ "blank name", connected, true, " ", blankQuoted, liveDetail, green });
    cases.push_back ({ "name kept as given",
                       connected,
                       true,
                       "  \"A&B\" <x>",
                       "Live in " + leftQuote + "  \"A&B\" <x>" + rightQuote,
                       liveDetail,
                       green });
    // States other than connected and noFreePort all give the waiting card, whatever sharing and
    // song say. This includes idle, listening and the out-of-range 4 and -1. noFreePort stays red
    // even while sharing.
    cases.push_back ({ "idle", idle, false, "", "Waiting for Quorvane", waitingDetail, sand });
    cases.push_back ({ "idle sharing", idle, true, "Song", "Waiting for Quorvane", waitingDetail, sand });
    cases.push_back ({ "listening sharing", listening, true, "Song", "Waiting for Quorvane", waitingDetail, sand });
    cases.push_back (
        { "no port while sharing", noFreePort, true, "Song", "Can't open its connection", noPortDetail, red });
    cases.push_back ({ "state 4", 4, true, "Song", "Waiting for Quorvane", waitingDetail, sand });
    cases.push_back ({ "state -1", -1, false, "", "Waiting for Quorvane", waitingDetail, sand });

    for (const auto& c : cases)
    {
        setConnection (c.state, c.sharing, c.song);
        // describeConnection is static and takes the bridge, so the texts are checked without
        // painting.
        const auto card = QuorvaneEditor::describeConnection (processor.bridge);
        EXPECT_EQ (card.headline, c.headline) << c.name;
        EXPECT_EQ (card.detail, c.detail) << c.name;
        EXPECT_EQ (card.dotColour, c.dot) << c.name;
    }

    // The quotes are the typographic ones, three bytes each in UTF-8.
    setConnection (connected, true, "X");
    // "Live in " takes 8 bytes, each quote 3 and X 1, so 15 in all; single-byte quotes would give
    // 11.
    EXPECT_EQ (QuorvaneEditor::describeConnection (processor.bridge).headline.getNumBytesAsUTF8(),
               (size_t) (8 + 3 + 1 + 3));
}

TEST_F (EditorStatus, PaintedCardShowsEachCaseAndWritesItsScreenshot)
{
    // Boxes inside the card where the headline and detail are painted; references are drawn at
    // exactly these sizes so worstDifference can compare them pixel for pixel.
    const juce::Rectangle<int> headlineBox{ 52, 84, 240, 22 };
    const juce::Rectangle<int> detailBox{ 34, 108, 258, 36 };
    const auto cases = fiveCases();

    std::vector<juce::Image> headlineReferences;

    // All references are drawn before the loop, so each rendered case can be compared with every
    // case's headline.
    for (const auto& c : cases)
        headlineReferences.push_back (renderText (c.headline, headlineBox, semiBoldFont (14.0f), false));

    const auto folder = juce::File (QUORVANE_SCREENSHOT_DIR);
    ASSERT_TRUE (folder.createDirectory().wasOk());

    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        setConnection (c.state, c.sharing, c.song);
        // A meter in motion, so the pictures show it too.
        QuorvaneEditorProbe::levelDb (*editor) = -14.0f;
        QuorvaneEditorProbe::peakHoldDb (*editor) = -8.0f;
        const auto image = render();

        // The status dot takes the case's colour exactly, with a tolerance of 0.
        EXPECT_TRUE (coloursNear (image.getPixelAt (PaintedEditor::statusDot.x, PaintedEditor::statusDot.y), c.dot, 0))
            << c.name << ": status dot";

        // What stays the same in every case, and the meter at -14 dB with its peak at -8 dB.
        const PixelCheck meter[] = {
            { "meter bar", 60, 192, green, 0 }, // -14 dB fills x 18 to 240.3
            { "meter track", 250, 192, panel, 0 },
            { "peak marker", 269, 192, over (panel, markerColour), 2 }, // -8 dB is at 268.3
        };

        expectPixels (image, PaintedEditor::steadyPixels, c.name);
        expectPixels (image, meter, c.name);

        // The painted headline matches its own text and no other case's.
        for (size_t j = 0; j < cases.size(); ++j)
        {
            // A difference of 8 or less counts as the same text, and more than 64 as visibly
            // different ink. Cases with equal headlines are held to the close limit, though none
            // of the five are equal.
            const auto difference = worstDifference (image, headlineBox, headlineReferences[j]);

            if (i == j || cases[i].headline == cases[j].headline)
                EXPECT_LE (difference, 8) << c.name << ": headline";
            else
                EXPECT_GT (difference, 64) << c.name << " drawn like " << cases[j].name;
        }

        // The detail is drawn fitted, in sand, on up to two lines at 12 points.
        const auto detailReference = renderText (c.detail, detailBox, regularFont (12.0f), true);
        EXPECT_LE (worstDifference (image, detailBox, detailReference), 8) << c.name << ": detail";

        const auto file = folder.getChildFile (juce::String ("editor-") + c.name + ".png");
        // Deleted first because a FileOutputStream on an existing file appends, which would leave
        // the old PNG's bytes in front of the new ones.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
        EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }
}

//==============================================================================
using EditorPixels = EditorFixture;

TEST_F (EditorPixels, BackgroundCardTrackAndToggle)
{
    // Both at the -60 floor, so the meter shows its empty track and no marker.
    QuorvaneEditorProbe::levelDb (*editor) = -60.0f;
    QuorvaneEditorProbe::peakHoldDb (*editor) = -60.0f;
    auto image = render();

    const PixelCheck points[] = {
        { "card outline, top", 160, 72, cardOutline, 2 },
        { "card's rounded corner", 18, 72, background, 2 },
        { "status dot (waiting)", PaintedEditor::statusDot.x, PaintedEditor::statusDot.y, sand, 0 },
        PaintedEditor::emptyMeterTrack,
        { "meter track's rounded end", 18, 188, background, 12 },
        { "no outline round the value box", 340, 166, background, 0 },
    };

    expectPixels (image, PaintedEditor::steadyPixels, "at rest");
    expectPixels (image, points, "at rest");

    // Title, subtitle, headline, detail and "Send" label leave ink in their boxes.
    const struct
    {
        const char* what;
        juce::Rectangle<int> box;
        juce::Colour ground;
    } texts[] = {
        { "title", PaintedEditor::titleBox, background },   { "subtitle", { 58, 42, 364, 16 }, background },
        { "send label", { 18, 171, 290, 14 }, background }, { "toggle text", { 340, 190, 64, 18 }, panel },
        { "value box", { 340, 158, 64, 18 }, background },
    };

    // Each box must hold at least one pixel that is clearly not its ground colour.
    for (const auto& t : texts)
        EXPECT_TRUE (hasInk (image, t.box, t.ground)) << t.what;

    // A click turns the toggle on, and its reference point must then be exactly red.
    click (QuorvaneEditorProbe::muteButton (*editor));
    image = render();
    EXPECT_TRUE (coloursNear (image.getPixelAt (PaintedEditor::muteToggle.x, PaintedEditor::muteToggle.y), red, 0))
        << "toggle on";
}

TEST_F (EditorPixels, LogoIsRecolouredAndItsAbsenceMovesTheTitle)
{
    auto image = render();
    const auto logoBox = PaintedEditor::logoBox;
    int accentPixels = 0;

    for (int y = logoBox.getY(); y < logoBox.getBottom(); ++y)
        for (int x = logoBox.getX(); x < logoBox.getRight(); ++x)
        {
            const auto pixel = image.getPixelAt (x, y);

            // Only exact accent pixels count towards the minimum of 81 checked below.
            if (pixel == violet)
                ++accentPixels;

            // Anything else is the edge of a shape: background blended with the accent,
            // never black or grey.
            const auto t =
                (float) (pixel.getRed() - background.getRed()) / (float) (violet.getRed() - background.getRed());
            EXPECT_TRUE (coloursNear (pixel, background.interpolatedWith (violet, juce::jlimit (0.0f, 1.0f, t)), 3))
                << x << ", " << y;
        }

    EXPECT_GT (accentPixels, 80);

    // The 10-pixel gap between logo and title; without a logo the title starts at 28.
    const juce::Rectangle<int> freedTitleStart{ 48, 18, 10, 24 };
    EXPECT_FALSE (hasInk (image, freedTitleStart, background));

    // After dropLogo nothing is drawn from x 18 to 28, and the title's start now falls in the
    // formerly empty gap.
    QuorvaneEditorProbe::dropLogo (*editor);
    image = render();
    EXPECT_FALSE (hasInk (image, { 18, 18, 10, 40 }, background));
    EXPECT_TRUE (hasInk (image, freedTitleStart, background));
}

TEST_F (EditorPixels, KnobArcsAndThumbAtBothEnds)
{
    const auto knobOrigin = QuorvaneEditorProbe::slider (*editor).getPosition();
    // Converts knob coordinates to image pixels, truncating fractions the same way the gradient
    // lambda does.
    const auto at = [&] (const juce::Image& image, juce::Point<float> p)
    { return image.getPixelAt (knobOrigin.x + (int) p.x, knobOrigin.y + (int) p.y); };

    // Knob coordinates: the arc's two ends, the top of the ring and the centre.
    const juce::Point<float> start{ 29.72f, 70.91f }, end{ 70.28f, 70.91f }, top{ 50.0f, 8.5f }, centre{ 50.0f, 43.0f };

    const auto track = over (background, juce::Colour (0x40f9f0cb));
    const juce::ColourGradient gradient (juce::Colour (0xff8668c9), 6.0f, 80.0f, violet, 94.0f, 6.0f, false);
    // Projects onto v = (88, -74) as (d . v) / |v|^2. For example, the top point's pixel centre
    // (50.5, 8.5) gives d = (44.5, -71.5) and (3916 + 5291) / 13220, about 0.70.
    const auto gradientAt = [&] (juce::Point<float> p)
    {
        // Pixel centre projected onto the line from (6, 80) to (94, 6).
        const auto dx = (float) (int) p.x + 0.5f - 6.0f, dy = (float) (int) p.y + 0.5f - 80.0f;
        return gradient.getColourAtPosition ((dx * 88.0f - dy * 74.0f) / (88.0f * 88.0f + 74.0f * 74.0f));
    };

    const struct
    {
        const char* what;
        float gainDb;
        juce::Colour atStart, atEnd, atTop;
    } cases[] = {
        { "position 0", -24.0f, cream, track, track },
        { "position 1", 12.0f, gradientAt (start), cream, gradientAt (top) },
    };

    for (const auto& c : cases)
    {
        setGainParameter (c.gainDb);
        const auto image = render();

        EXPECT_TRUE (coloursNear (at (image, start), c.atStart, 4)) << c.what << ": start of the arc";
        EXPECT_TRUE (coloursNear (at (image, end), c.atEnd, 4)) << c.what << ": end of the arc";
        EXPECT_TRUE (coloursNear (at (image, top), c.atTop, 4)) << c.what << ": top of the ring";
        // The knob's centre is never painted.
        EXPECT_TRUE (coloursNear (at (image, centre), background, 0)) << c.what << ": centre";
    }
}

//==============================================================================
using EditorControls = EditorFixture;

TEST_F (EditorControls, MuteClickAndHostChangeStayInStep)
{
    auto& button = QuorvaneEditorProbe::muteButton (*editor);
    auto* mute = processor.apvts.getParameter ("sendMute");

    EXPECT_FALSE (button.getToggleState());

    click (button);
    EXPECT_TRUE (button.getToggleState());
    // The parameter's normalised value follows each click, 1 when on and 0 when off.
    EXPECT_EQ (mute->getValue(), 1.0f);

    click (button);
    EXPECT_FALSE (button.getToggleState());
    EXPECT_EQ (mute->getValue(), 0.0f);

    // Automation or a state restore: the toggle follows without a click.
    mute->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (button.getToggleState());
    mute->setValueNotifyingHost (0.0f);
    EXPECT_FALSE (button.getToggleState());
}

TEST_F (EditorControls, ValueBoxShowsDecibelsAndTakesTypedText)
{
    auto& slider = QuorvaneEditorProbe::slider (*editor);
    auto* gain = processor.apvts.getParameter ("sendGain");
    auto* box = findValueBox (slider);
    ASSERT_NE (box, nullptr);

    // The parameter starts at 0 dB and the box shows one decimal with a dB suffix.
    EXPECT_EQ (box->getText(), "0.0 dB");
    // The box takes the look's colours: cream text, no outline, no background.
    EXPECT_EQ (box->findColour (juce::Label::textColourId), cream);
    EXPECT_EQ (box->findColour (juce::Label::outlineColourId).getAlpha(), 0);
    EXPECT_EQ (box->findColour (juce::Label::backgroundColourId).getAlpha(), 0);
    EXPECT_EQ (slider.getMinimum(), -24.0);
    EXPECT_EQ (slider.getMaximum(), 12.0);
    EXPECT_NEAR (slider.getInterval(), 0.1, 1.0e-6);

    const struct
    {
        const char* typed;
        float expectedDb;
        const char* shown;
    } cases[] = {
        { "-6.5", -6.5f, "-6.5 dB" },
        { "3 dB", 3.0f, "3.0 dB" },
        { "40", 12.0f, "12.0 dB" },
        { "-100", -24.0f, "-24.0 dB" },
    };

    for (const auto& c : cases)
    {
        // showEditor opens the label's text editor, and hideEditor(false) keeps the typed text and
        // passes it on. The slider accepts a number with an optional dB suffix and clamps it to
        // its range, so 40 becomes 12 and -100 becomes -24.
        box->showEditor();
        auto* typing = box->getCurrentTextEditor();
        ASSERT_NE (typing, nullptr);
        typing->setText (c.typed, false);
        box->hideEditor (false);

        EXPECT_NEAR (gain->convertFrom0to1 (gain->getValue()), c.expectedDb, 1.0e-4f) << c.typed;
        EXPECT_EQ (box->getText(), c.shown) << c.typed;
    }

    // A double-click returns the knob, and so the parameter, to 0 dB.
    slider.mouseDoubleClick (mouseEventFor (slider));
    EXPECT_NEAR (gain->convertFrom0to1 (gain->getValue()), 0.0f, 1.0e-4f);
    EXPECT_EQ (box->getText(), "0.0 dB");
}

TEST (EditorLifetime, TimerRunsWhileOpenAndStopsBeforeAnythingIsTornDown)
{
    QuorvaneProcessor processor;
    processor.bridge.stop();

    auto editor = std::make_unique<QuorvaneEditor> (processor);
    EXPECT_TRUE (QuorvaneEditorProbe::timerRunning (*editor));
    // The constructor starts the timer at 33 ms; the same interval is used in the meter tests'
    // fake ticks.
    EXPECT_EQ (QuorvaneEditorProbe::timerInterval (*editor), 33);

    // Watches the first member child to go and records what it sees at that moment.
    struct Watcher final : juce::ComponentListener
    {
        void componentBeingDeleted (juce::Component& c) override
        {
            called = true;
            timerWasRunning = timer->isTimerRunning();
            stillUsedTheLook = dynamic_cast<QuorvaneLook*> (&c.getLookAndFeel()) != nullptr;
        }

        // Set before deletion. The flags start at the values that would fail, so a skipped or late
        // callback cannot pass.
        juce::Timer* timer = nullptr;
        bool called = false, timerWasRunning = true, stillUsedTheLook = true;
    } watcher;

    watcher.timer = &QuorvaneEditorProbe::timer (*editor);
    auto& button = QuorvaneEditorProbe::muteButton (*editor);
    EXPECT_NE (dynamic_cast<QuorvaneLook*> (&button.getLookAndFeel()), nullptr);
    button.addComponentListener (&watcher);

    // Let the meter move, then close the window.
    QuorvaneEditorProbe::levelDb (*editor) = -12.0f;
    QuorvaneEditorProbe::peakHoldDb (*editor) = -3.0f;
    // Destroying the editor must stop its timer and drop the custom look before the mute button is
    // destroyed; the watcher records both at that moment.
    editor.reset();

    ASSERT_TRUE (watcher.called);
    EXPECT_FALSE (watcher.timerWasRunning);
    EXPECT_FALSE (watcher.stillUsedTheLook);

    // Reopening starts a fresh meter.
    QuorvaneEditor reopened (processor);
    EXPECT_EQ (QuorvaneEditorProbe::levelDb (reopened), -60.0f);
    EXPECT_EQ (QuorvaneEditorProbe::peakHoldDb (reopened), -60.0f);
}
