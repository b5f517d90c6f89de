#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

// Reads the XML of the processor's part of a state chunk: "VC2!", a 32-bit
// little-endian length, that many bytes of UTF-8 text ending early at a zero byte.
// The same rules as the framework's getXmlFromBinary, with guards before its
// recursive parser sees the text, since a project file can hold anything:
// - a text longer than maxStateTextBytes is no state, as the parser's time grows
//   faster than the text on some input (references, a close tag left open);
// - bytes that are not UTF-8 read as '?', as the framework's own decoding can read
//   past the chunk's end on a character cut short;
// - a text that declares a document type, holds a processing instruction after
//   its declaration, an '&' that starts no well-formed reference, or more than
//   maxStateTags '<', is no state. No element can nest deeper than there are '<',
//   without a document type no entity expands into more, and the parser neither
//   loops on an instruction among an element's children nor reads a reference
//   cut off by the text's end past it.
// Pure function; any thread. Nullptr for a chunk that is no state.

// Far above the five of the plug-in's own chunk, far below a depth that could
// exhaust a 1 MB stack.
constexpr int maxStateTags = 256;

// Far above the 142 bytes of the plug-in's own text, far below a text whose
// parsing would hold the host's thread for long.
constexpr int maxStateTextBytes = 65536;

// The room kept for each parameter's value text: a save writes a parameter's value
// as a float's text ("-13.19999980926514"), well within it.
constexpr int maxValueTextBytes = 32;

std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes);

// Writes the processor's part of a chunk for a copy of the state, as a save does:
// every number written the same in every locale. Any thread.
void writeStateChunk (juce::ValueTree stateCopy, juce::MemoryBlock& destData);

// True when the save of this state, with the value text of each child whose "id"
// names one of parameterIds counted as at least maxValueTextBytes, is a chunk
// readStateXml reads. A restore takes only such a state: the save adds what a chunk
// may leave out (the declaration, a missing parameter) and writes some characters
// longer, and a save that the next load refused would lose the values. A later
// change of a value rewrites its text (or adds it) as a float's text, which never
// measures more, so a state taken stays one that is taken, save after save. Any thread.
bool saveReadsBack (const juce::ValueTree& state, const juce::StringArray& parameterIds);

// True when an element of the tree holds one property twice, as two attributes of
// one name make it. The tree reads the first while a save keeps the last, so what is
// saved would not be the value in use: such a chunk is no state either. Walks the
// tree without recursion.
bool repeatsAProperty (const juce::ValueTree& tree);
