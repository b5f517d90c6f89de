/*
 * Readies a bare X server for JUCE windows: the constructor starts Xlib threading, opens its own
 * connection, interns the window manager's atoms and waits for the server, then keeps that
 * connection open. It clears the shared counters and installs countError as the process-wide X
 * error handler. countError keeps the first error packed into one word and counts every error.
 * describeFirstError unpacks that word, and the destructor restores the previous handler before
 * closing the connection.
 */
#include "BareXDisplay.h"

#include <X11/Xlib.h>

#include <atomic>

namespace
{
// What a window manager has made by the time an application maps its first window.
const char* const windowManagerAtoms[] = {
    "WM_PROTOCOLS",
    "WM_TAKE_FOCUS",
    "WM_DELETE_WINDOW",
    "WM_CHANGE_STATE",
    "WM_STATE",
    "_NET_WM_PING",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_ALLOWED_ACTIONS",
    "_NET_WM_ACTION_RESIZE",
    "_NET_WM_ACTION_FULLSCREEN",
    "_NET_WM_ACTION_MINIMIZE",
    "_NET_WM_ACTION_CLOSE",
    "_NET_WM_MOVERESIZE",
    "_NET_FRAME_EXTENTS",
    "_NET_WORKAREA",
    "_MOTIF_WM_HINTS",
};

// Counts errors from every X connection in the process, not only this one.
std::atomic<int> errorCount{ 0 };
// Error, request and minor code in one word, so that two connections failing at
// once cannot mix their fields; bit 24 marks it as set.
std::atomic<int> firstError{ 0 };

int countError (Display*, XErrorEvent* event)
{
    // Each field fits a byte; bit 24 keeps the word nonzero even when every code is 0, so 0 can
    // mean "none yet". Error 5 on request 16, minor 0, packs to 0x01051000.
    const auto packed = (1 << 24) | (event->error_code << 16) | (event->request_code << 8) | event->minor_code;
    auto unset = 0;
    // Stores only while the word is still 0, so later errors never overwrite the first.
    firstError.compare_exchange_strong (unset, packed);
    errorCount.fetch_add (1);
    // The return value is ignored by Xlib, and the process goes on.
    return 0;
}
} // namespace

BareXDisplay::BareXDisplay()
{
    XInitThreads();

    auto* d = XOpenDisplay (nullptr);

    // With no display, the handler is not installed, isOpen reports false and the destructor does
    // nothing.
    if (d == nullptr)
        return;

    for (const auto* name : windowManagerAtoms)
        XInternAtom (d, name, False);

    // Waits until the server has handled every intern request before any JUCE window uses the
    // atoms.
    XSync (d, False);
    display = d;

    // Cleared before the handler goes in, so only errors from now on count.
    errorCount.store (0);
    firstError.store (0);
    previousHandler = reinterpret_cast<void*> (XSetErrorHandler (countError));
}

BareXDisplay::~BareXDisplay()
{
    if (display == nullptr)
        return;

    XSetErrorHandler (reinterpret_cast<XErrorHandler> (previousHandler));
    XCloseDisplay (static_cast<Display*> (display));
}

bool BareXDisplay::isOpen() const { return display != nullptr; }

int BareXDisplay::getErrorCount() const { return errorCount.load(); }

juce::String BareXDisplay::describeFirstError() const
{
    const auto packed = firstError.load();

    if (packed == 0 || display == nullptr)
        return {};

    // Error code from bits 16 to 23; the request and minor codes follow from the lower bytes.
    const auto code = (packed >> 16) & 0xff;
    char text[128] = {};
    XGetErrorText (static_cast<Display*> (display), code, text, (int) sizeof (text));

    return juce::String (text) + " (" + juce::String (code) + ") on request " + juce::String ((packed >> 8) & 0xff) +
           "." + juce::String (packed & 0xff);
}
