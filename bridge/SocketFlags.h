#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Descriptor flags the framework's sockets lack. Bridge thread only; they touch
// nothing but the socket given.

// Kept from child processes and never blocking in accept: a host that starts a
// helper must not keep the port bound after the plug-in is gone, and a
// connection that vanishes between readiness and accept must not hold the thread.
// False when a flag could not be set.
bool prepareListener (juce::StreamingSocket& listener);

// The next pending connection, kept from child processes, or nullptr at once
// when none is pending.
std::unique_ptr<juce::StreamingSocket> acceptPending (juce::StreamingSocket& listener);
