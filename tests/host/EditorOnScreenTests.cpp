#include "BareXDisplay.h"
#include "HostedPlugin.h"
#include "PaintedEditor.h"
#include "ScreenGrab.h"

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#ifndef QUORVANE_SCREENSHOT_DIR
#error "QUORVANE_SCREENSHOT_DIR must name the folder for screenshots"
#endif

using namespace EditorPalette;
using namespace PaintedEditor;

namespace
{
constexpr int editorWidth = PaintedEditor::width;
constexpr int editorHeight = PaintedEditor::height;

// Well inside the 1024 by 768 screen, so that every edge has screen around it.
const juce::Point<int> windowPosition{ 120, 90 };

// The X server draws asynchronously to the program, so the test looks again until
// the picture is complete or this much time has gone.
constexpr double settleTimeoutMs = 10000.0;
constexpr int pumpSliceMs = 250;

bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

int countPixels (const juce::Image& image, juce::Rectangle<int> box, juce::Colour colour, int tolerance)
{
    int count = 0;

    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
            if (near (image.getPixelAt (x, y), colour, tolerance))
                ++count;

    return count;
}

// Everything about the grabbed screen that shows the editor did not really paint
// where its window was put; empty when the picture is right.
std::vector<juce::String> findFaults (const juce::Image& screen, juce::Rectangle<int> window)
{
    if (!screen.isValid())
        return { "the screen grab could not be read back" };

    if (!screen.getBounds().contains (window.expanded (1)))
        return { "the window " + window.toString() + " is not inside the screen " + screen.getBounds().toString() };

    std::vector<juce::String> faults;
    const auto at = [&] (int x, int y) { return screen.getPixelAt (window.getX() + x, window.getY() + y); };

    std::vector<PixelCheck> points{
        { "background, top left corner", 0, 0, background, 0 },
        { "background, top right corner", editorWidth - 1, 0, background, 0 },
        { "background, bottom left corner", 0, editorHeight - 1, background, 0 },
        { "background, bottom right corner", editorWidth - 1, editorHeight - 1, background, 0 },
        emptyMeterTrack,
    };
    points.insert (points.end(), std::begin (steadyPixels), std::end (steadyPixels));

    for (const auto& p : points)
        if (const auto c = at (p.x, p.y); !near (c, p.expected, p.tolerance))
            faults.push_back (juce::String (p.what) + " at " + juce::String (p.x) + ", " + juce::String (p.y) + " is " +
                              c.toDisplayString (false) + ", not " + p.expected.toDisplayString (false));

    // One pixel past each edge is no longer the editor: the window is exactly its size.
    const struct
    {
        const char* what;
        int x, y;
    } outside[] = {
        { "left", -1, editorHeight / 2 },
        { "right", editorWidth, editorHeight / 2 },
        { "top", editorWidth / 2, -1 },
        { "bottom", editorWidth / 2, editorHeight },
    };

    for (const auto& o : outside)
        if (near (at (o.x, o.y), background, 0))
            faults.push_back (juce::String ("the background reaches past the ") + o.what + " edge");

    // The bridge really runs, so any of the four states may show.
    const auto dot = at (statusDot.x, statusDot.y);

    if (!near (dot, sand, 0) && !near (dot, violet, 0) && !near (dot, green, 0) && !near (dot, red, 0))
        faults.push_back ("the status dot is " + dot.toDisplayString (false) + ", not a status colour");

    const auto onScreen = [&] (juce::Rectangle<int> box) { return box + window.getPosition(); };

    if (const auto n = countPixels (screen, onScreen (logoBox), violet, 0); n < 80)
        faults.push_back ("only " + juce::String (n) + " accent pixels in the logo");

    if (const auto n = countPixels (screen, onScreen (titleBox), cream, 0); n < 40)
        faults.push_back ("only " + juce::String (n) + " cream pixels in the title");

    return faults;
}

//==============================================================================
/*  A borderless top-level window holding the hosted plug-in's editor, as a DAW's
    plug-in window does: the plug-in puts its own X window inside it.

    Threading contract: message thread only.
*/
class EditorWindow final : public juce::Component
{
public:
    EditorWindow (std::unique_ptr<juce::AudioProcessorEditor> editorToShow, juce::Point<int> topLeft)
        : editor (std::move (editorToShow))
    {
        setOpaque (true);
        addAndMakeVisible (*editor);
        setBounds (editor->getLocalBounds() + topLeft);
        setVisible (true);
        addToDesktop (0);
    }

    ~EditorWindow() override
    {
        // The plug-in takes its view out of the native window that holds it, so that
        // window has to be still there.
        removeChildComponent (editor.get());
        editor.reset();
        removeFromDesktop();
    }

    //==============================================================================
    // juce::Component
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    void childBoundsChanged (juce::Component* child) override
    {
        if (child == editor.get())
            setSize (editor->getWidth(), editor->getHeight());
    }

    juce::AudioProcessorEditor& getEditor() { return *editor; }

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorWindow)
};

using FaultFinder = std::function<std::vector<juce::String> (const juce::Image& screen)>;

// Lets the message loop run, then grabs the screen, until findFaults has nothing to
// say or the time is up; returns what it said last. The pictures stay in the files.
std::vector<juce::String> waitForScreen (const juce::File& screenPng,
                                         juce::Rectangle<int> area,
                                         const juce::File& areaPng,
                                         const FaultFinder& findFaults)
{
    std::vector<juce::String> faults{ "the screen was never grabbed" };
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + settleTimeoutMs;

    while (!faults.empty() && juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (pumpSliceMs);

        if (const auto error = ScreenGrab::grab (screenPng, area, areaPng); error.isNotEmpty())
            return { error };

        faults = findFaults (juce::ImageFileFormat::loadFrom (screenPng));
    }

    return faults;
}

bool hasDisplay() { return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty(); }
} // namespace

//==============================================================================
/*  The hosted plug-in with a real X display. Excluded from the plain run: ctest runs
    it alone under with-xvfb.sh.

    Threading contract: message thread only (see HostedPlugin).
*/
class HostEditorOnScreen : public HostedPluginTest
{
protected:
    static void SetUpTestSuite()
    {
        // Before the scan: the display must be ready before the plug-in's code first runs.
        if (hasDisplay())
            display = std::make_unique<BareXDisplay>();

        HostedPluginTest::SetUpTestSuite();
    }

    static void TearDownTestSuite() { display.reset(); }

    static std::unique_ptr<BareXDisplay> display;
};

std::unique_ptr<BareXDisplay> HostEditorOnScreen::display;

TEST_F (HostEditorOnScreen, EditorPaintsItsWindowOnARealDisplay)
{
    if (!hasDisplay())
        GTEST_SKIP() << "needs an X display; ctest runs this through with-xvfb.sh";

    ASSERT_TRUE (display->isOpen()) << "cannot open the X display";

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->hasEditor());

    const juce::File folder (QUORVANE_SCREENSHOT_DIR);
    ASSERT_TRUE (folder.createDirectory());
    const auto windowPng = folder.getChildFile ("editor-hosted.png");
    const auto screenPng = folder.getChildFile ("editor-hosted-screen.png");
    windowPng.deleteFile();
    screenPng.deleteFile();

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (instance->getActiveEditor(), editor.get());

        EditorWindow window (std::move (editor), windowPosition);
        auto* peer = window.getPeer();
        ASSERT_NE (peer, nullptr);
        // The pixel positions below hold at scale 1, which a bare X server gives.
        ASSERT_EQ (peer->getPlatformScaleFactor(), 1.0);

        // No window manager moves or frames it, so the window is where it was put.
        const auto area = peer->getBounds();
        const auto faults = waitForScreen (
            screenPng, area, windowPng, [&] (const juce::Image& screen) { return findFaults (screen, area); });

        for (const auto& fault : faults)
            ADD_FAILURE() << fault;

        EXPECT_EQ (window.getEditor().getBounds(), juce::Rectangle<int> (editorWidth, editorHeight));
        EXPECT_EQ (area, juce::Rectangle<int> (editorWidth, editorHeight) + windowPosition);

        // The cut-out is the window, pixel for pixel.
        const auto screen = juce::ImageFileFormat::loadFrom (screenPng);
        const auto cut = juce::ImageFileFormat::loadFrom (windowPng);
        ASSERT_TRUE (cut.isValid());
        ASSERT_EQ (cut.getBounds(), area.withZeroOrigin());

        int mismatches = 0;

        for (int y = 0; y < cut.getHeight(); ++y)
            for (int x = 0; x < cut.getWidth(); ++x)
                if (cut.getPixelAt (x, y) != screen.getPixelAt (area.getX() + x, area.getY() + y))
                    ++mismatches;

        EXPECT_EQ (mismatches, 0);
    }

    // Closed before the instance goes, and gone from the screen with its window.
    EXPECT_EQ (instance->getActiveEditor(), nullptr);

    const juce::TemporaryFile afterClose (".png"), cutAfterClose (".png");
    const juce::Rectangle<int> closedArea (windowPosition.x, windowPosition.y, editorWidth, editorHeight);
    const auto leftovers =
        waitForScreen (afterClose.getFile(),
                       closedArea,
                       cutAfterClose.getFile(),
                       [&] (const juce::Image& screen) -> std::vector<juce::String>
                       {
                           if (const auto n = countPixels (screen, closedArea, background, 0); n > 0)
                               return { juce::String (n) + " of the editor's pixels stay on screen" };

                           return {};
                       });

    for (const auto& leftover : leftovers)
        ADD_FAILURE() << "after closing: " << leftover;

    instance.reset();
    EXPECT_EQ (display->getErrorCount(), 0) << display->describeFirstError();
}
