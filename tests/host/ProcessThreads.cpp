/*
 * Counts and waits for this process's threads by name, reading the kernel's per-thread entries
 * under /proc/self/task; waitForThreadCount is countThreadsNamed polled until it matches.
 */
#include "ProcessThreads.h"

int countThreadsNamed (const juce::String& name)
{
    int count = 0;

    for (const auto& entry :
         juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
    {
        // comm ends in a newline, hence the trimEnd; the kernel keeps at most 15 characters, so a
        // longer name never matches.
        if (entry.getFile().getChildFile ("comm").loadFileAsString().trimEnd() == name)
            ++count;
    }

    return count;
}

int waitForThreadCount (const juce::String& name, int wanted, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    auto count = countThreadsNamed (name);

    // Polls every 5 ms. On timeout the differing count is returned, so callers compare it with
    // wanted.
    while (count != wanted && juce::Time::getMillisecondCounter() < deadline)
    {
        juce::Thread::sleep (5);
        count = countThreadsNamed (name);
    }

    return count;
}
