/*
 * Takes apart and rebuilds the state JUCE's VST3 host hands out: componentStateOf digs the base64
 * component chunk out of the binary XML, parse checks that chunk byte by byte against the layout,
 * and withComponentState puts a chunk back. Every parse failure returns a chunk whose problem
 * names the first broken rule, with the other fields left empty.
 */
#include "WrapperChunk.h"

namespace
{
constexpr const char* componentTag = "IComponent";
constexpr const char* privateMarker = "JUCEPrivateData";
// Length of privateMarker without its terminating zero.
constexpr size_t markerSize = 15;
constexpr size_t headerSize = 8;
constexpr size_t paddingSize = 8;
constexpr size_t countSize = 8;

WrapperChunk failed (juce::String problem)
{
    WrapperChunk chunk;
    chunk.problem = std::move (problem);
    return chunk;
}
} // namespace

// Any step failing (not binary XML, no IComponent child, bad base64) gives nullopt, so callers
// cannot tell which.
std::optional<juce::MemoryBlock> WrapperChunk::componentStateOf (const juce::MemoryBlock& hostState)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

    if (xml == nullptr)
        return std::nullopt;

    const auto* element = xml->getChildByName (componentTag);

    if (element == nullptr)
        return std::nullopt;

    juce::MemoryBlock chunk;

    if (!chunk.fromBase64Encoding (element->getAllSubText()))
        return std::nullopt;

    return chunk;
}

juce::MemoryBlock WrapperChunk::withComponentState (const juce::MemoryBlock& hostState,
                                                    const juce::MemoryBlock& componentChunk)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

    if (xml == nullptr)
        return {};

    // The old element is removed and a new one is appended last, so the IComponent element moves
    // to the end of the children.
    if (auto* old = xml->getChildByName (componentTag))
        xml->removeChildElement (old, true);

    xml->createNewChildElement (componentTag)->addTextElement (componentChunk.toBase64Encoding());

    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}

WrapperChunk WrapperChunk::parse (const juce::MemoryBlock& componentChunk)
{
    const auto* bytes = static_cast<const char*> (componentChunk.getData());
    const auto size = componentChunk.getSize();

    // 40 bytes: header, an empty text's zero byte, padding, count and marker.
    if (size < headerSize + 1 + paddingSize + countSize + markerSize)
        return failed ("only " + juce::String (size) + " bytes");

    if (juce::String (juce::CharPointer_UTF8 (bytes), 4) != "VC2!")
        return failed ("no \"VC2!\" magic");

    // The 32-bit little-endian length at offset 4 counts the text's bytes without its zero byte.
    const auto textLength = (size_t) juce::ByteOrder::littleEndianInt (bytes + 4);
    // Example: a 142-byte text gives 151, then padding from 151 to 159, and the tree begins at
    // 159.
    const auto processorSize = headerSize + textLength + 1;

    if (processorSize + paddingSize + countSize + markerSize > size)
        return failed ("length field " + juce::String (textLength) + " runs past the chunk");

    if (bytes[headerSize + textLength] != 0)
        return failed ("no zero byte after the text");

    for (size_t i = 0; i < paddingSize; ++i)
        if (bytes[processorSize + i] != 0)
            return failed ("the 8 bytes after the processor's part are not zero");

    // The marker is compared at the very end, with no trailing byte allowed.
    if (juce::String (juce::CharPointer_UTF8 (bytes + size - markerSize), markerSize) != privateMarker)
        return failed ("does not end with \"JUCEPrivateData\"");

    const auto countOffset = size - markerSize - countSize;
    const auto treeOffset = processorSize + paddingSize;
    const auto treeSize = (juce::uint64) juce::ByteOrder::littleEndianInt64 (bytes + countOffset);

    // The tree must fill exactly the bytes between padding and count; for 151 bytes of processor
    // part and a 100-byte tree, size must be 159 + 100 + 23 = 282.
    if (treeOffset + treeSize != countOffset)
        return failed ("private block's count " + juce::String ((juce::int64) treeSize) + " does not match its " +
                       juce::String ((juce::int64) (countOffset - treeOffset)) + " bytes");

    WrapperChunk chunk;
    chunk.processorPart.append (bytes, processorSize);
    chunk.xmlText = juce::String::fromUTF8 (bytes + headerSize, (int) textLength);
    chunk.privateData = juce::ValueTree::readFromData (bytes + treeOffset, (size_t) treeSize);

    // Every field is filled at this point, so the caller can still inspect the bytes of a chunk
    // reported as broken.
    if (!chunk.privateData.isValid())
        chunk.problem = "private block is not a value tree";

    return chunk;
}

juce::MemoryBlock WrapperChunk::saveHostState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    return state;
}

juce::String WrapperChunk::xmlTextOf (const juce::MemoryBlock& hostState)
{
    const auto component = componentStateOf (hostState);
    // A present but malformed chunk gives parse's empty xmlText; only a missing chunk gives the
    // placeholder.
    return component.has_value() ? parse (*component).xmlText : juce::String ("<no component state>");
}
