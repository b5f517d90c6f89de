#pragma once

#include <juce_core/juce_core.h>

// Threading contract: callable from any thread; reads only the kernel's view of this process.

// Threads of this process whose name is exactly this (Linux: /proc/self/task/*/comm).
int countThreadsNamed (const juce::String& name);

// Polls countThreadsNamed until it equals wanted or timeoutMs passes; returns the last count.
int waitForThreadCount (const juce::String& name, int wanted, int timeoutMs);
