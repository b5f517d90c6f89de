#pragma once

#include <juce_core/juce_core.h>

/*  Prepares a bare X server (no window manager, as under Xvfb) for JUCE's windows in a
    program that is not a JUCEApplication, and so gets none of the set-up JUCE does for one.

    A window manager interns the ICCCM and EWMH atoms; JUCE only looks them up and would
    send None in their place, which the server answers with BadAtom. This interns them over
    a connection of its own, kept open so that the server does not reset and forget them.
    It also replaces Xlib's default error handler, which ends the process, with one that
    counts, so that an X error fails the test instead of killing the run.

    Threading contract: construct before anything in the process touches X (it calls
    XInitThreads) and destroy after every window has gone, both on the message thread.
    The handler runs on whichever thread reads the failing reply: the host's message
    thread or the plug-in's own. It sets the first error once with a compare-exchange
    and increments the count (both seq-cst); the test reads them on the message thread.
*/
class BareXDisplay final
{
public:
    BareXDisplay();
    ~BareXDisplay();

    // False when $DISPLAY could not be opened.
    bool isOpen() const;

    // X protocol errors on any connection of this process since construction.
    int getErrorCount() const;

    // The first of them, as error and request codes; empty when there was none.
    juce::String describeFirstError() const;

private:
    void* display = nullptr; // the Xlib Display, kept opaque so X's macros stay out of JUCE code
    void* previousHandler = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BareXDisplay)
};
