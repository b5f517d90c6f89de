#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/*  Component states a project file may hold, each of which once took a host down
    through the framework's VST3 wrapper or the processor: the plug-in's own save
    with only its tail changed (a count running outside the chunk, a private block
    nested deep or declaring 2^31 properties), and texts that held the XML parser for
    seconds, behind the own tail. Shared by the host tests and the benchmark.

    Threading contract: pure functions of their arguments; any thread.
*/
struct HostileState final
{
    enum class Takes
    {
        both,              // the own save's parameters and bypass
        processorPartOnly, // its parameters; bypass stays as it was
        privateBlockOnly   // its bypass; the parameters stay as they were
    };

    const char* name;
    juce::MemoryBlock state;
    Takes takes;
    bool deepOnLinuxToo; // worth a run on a Linux thread's 8 MB stack as well
};

// The cases built from ownState, a component state as the plug-in saves it (the
// processor's part, 8 zero bytes, the private block, its count and the marker).
std::vector<HostileState> hostileStatesFrom (const juce::MemoryBlock& ownState);

// The processor's part of a chunk for this text: magic, length, text, zero byte.
juce::MemoryBlock processorChunk (const juce::String& text);

// A component state as the wrapper writes one around a processor's part: 8 zero
// bytes, the private block, its 64-bit count and the marker.
juce::MemoryBlock componentState (const juce::MemoryBlock& processorPart, const juce::MemoryBlock& privateBlock);
