#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

/*  The state chunk of the plug-in's VST3 component taken apart: the processor's part
    ("VC2!", a 32-bit length, one line of XML, a zero byte), 8 zero bytes, the wrapper's
    "JUCEPrivateData" tree, its 64-bit byte count and the 15-byte marker. Parsing is
    strict, so a stray or missing byte anywhere is reported.

    Threading contract: a plain value; no shared state.
*/
struct WrapperChunk final
{
    // The component's chunk inside the state that JUCE's VST3 host hands out.
    static std::optional<juce::MemoryBlock> componentStateOf (const juce::MemoryBlock& hostState);

    // hostState with its component chunk replaced, everything else kept.
    static juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostState,
                                                 const juce::MemoryBlock& componentChunk);

    static WrapperChunk parse (const juce::MemoryBlock& componentChunk);

    // What a host saves of the instance, and the processor's XML line inside it (or a
    // placeholder naming what is missing, for readable failures).
    static juce::MemoryBlock saveHostState (juce::AudioPluginInstance& instance);
    static juce::String xmlTextOf (const juce::MemoryBlock& hostState);

    // Empty when the chunk has the layout above; otherwise what is wrong with it.
    juce::String problem;

    juce::MemoryBlock processorPart; // magic, length, text and its zero byte
    juce::String xmlText;
    juce::ValueTree privateData;
};
