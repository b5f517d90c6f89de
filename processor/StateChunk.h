#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

// Reads the XML of the processor's part of a state chunk: "VC2!", a 32-bit
// little-endian length, that many bytes of UTF-8 text ending early at a zero byte.
// The same rules as the framework's getXmlFromBinary, with two guards before its
// recursive parser sees the text, since a project file can hold anything:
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

std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes);

// True when an element of the tree holds one property twice, as two attributes of
// one name make it. The tree reads the first while a save keeps the last, so what is
// saved would not be the value in use: such a chunk is no state either. Walks the
// tree without recursion.
bool repeatsAProperty (const juce::ValueTree& tree);
