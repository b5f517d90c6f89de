/*
 * Captures the X screen by running the xwd and netpbm pipeline under bash and turns its outcome
 * into a message. Scratch image and error log are temporary files that are removed when grab
 * returns, and an empty result means success.
 */
#include "ScreenGrab.h"

namespace
{
// A stuck X server must not hang the test run.
constexpr int toolTimeoutMs = 20000;

// $1 scratch .pnm, $2 screen .png, $3 area .png, $4..$7 left, top, width, height.
constexpr const char* pipeline = "xwd -root -silent | xwdtopnm -quiet > \"$1\""
                                 " && pnmtopng -quiet \"$1\" > \"$2\""
                                 " && pnmcut -quiet -left \"$4\" -top \"$5\" -width \"$6\" -height \"$7\" \"$1\""
                                 " | pnmtopng -quiet > \"$3\"";
} // namespace

juce::String ScreenGrab::grab (const juce::File& screenPng, juce::Rectangle<int> area, const juce::File& areaPng)
{
    // Checked first because the tools would not cut an empty area.
    if (area.isEmpty())
        return "nothing to cut: the area is empty";

    const juce::TemporaryFile scratch (".pnm");
    const juce::TemporaryFile errors (".log");

    // The tools' complaints go to a file: a pipe nobody drains could block them.
    juce::StringArray command{ "/bin/bash",
                               "-o",
                               "pipefail",
                               "-c",
                               juce::String (pipeline) + " 2> \"$8\"",
                               "screen-grab",
                               scratch.getFile().getFullPathName(),
                               screenPng.getFullPathName(),
                               areaPng.getFullPathName(),
                               juce::String (area.getX()),
                               juce::String (area.getY()),
                               juce::String (area.getWidth()),
                               juce::String (area.getHeight()),
                               errors.getFile().getFullPathName() };

    juce::ChildProcess tools;

    // Stream flags 0: JUCE reads neither of the child's output streams, so the log file is the
    // only record of errors.
    if (!tools.start (command, 0))
        return "could not start bash for xwd and netpbm";

    if (!tools.waitForProcessToFinish (toolTimeoutMs))
    {
        // Killed so that no stray tool outlives the test or keeps writing to the output files.
        tools.kill();
        return "xwd and netpbm took longer than " + juce::String (toolTimeoutMs) + " ms";
    }

    // Any stage's exit code surfaces here through pipefail, and the log adds the failing tool's
    // own words.
    if (const auto code = tools.getExitCode(); code != 0)
        return "xwd | xwdtopnm | pnmtopng | pnmcut failed with exit code " + juce::String (code) + ": " +
               errors.getFile().loadFileAsString().trim();

    return {};
}
