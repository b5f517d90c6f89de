/*
 * Builds component-state bytes for tests. withTrailer lays out a processor's part, 8 zero padding
 * bytes, a private block, a little-endian 64-bit count and the 15-byte marker text.
 * hostileStatesFrom splits the plug-in's own save back into its processor part and private block.
 * It then reassembles them with altered counts, deep or malformed private blocks, or oversized XML
 * texts in the processor part. Each case records which half of the state the plug-in is expected
 * to take and whether it is worth a run on a Linux thread's stack.
 */
#include "HostileStates.h"

#include <initializer_list>

namespace
{
constexpr size_t countBytes = 8;
// The trailing marker is written without its zero byte, 15 bytes, while privateBlock opens its
// block with the same text plus the zero, 16 bytes.
constexpr size_t markerBytes = 15;
constexpr size_t paddingBytes = 8;

juce::MemoryBlock bytesOf (std::initializer_list<int> bytes)
{
    juce::MemoryBlock block;

    for (const auto b : bytes)
        block.append (&b, 1);

    return block;
}

// A processor's part, 8 zero bytes, a private block, a 64-bit count and the marker.
juce::MemoryBlock
withTrailer (const juce::MemoryBlock& processorPart, const juce::MemoryBlock& block, juce::uint64 count)
{
    juce::MemoryBlock chunk (processorPart);
    chunk.append (juce::MemoryBlock (paddingBytes, true).getData(), paddingBytes);
    chunk.append (block.getData(), block.getSize());
    // Stored little-endian whatever the machine. It is normally the private block's size, through
    // the overload below; the hostile cases pass their own value.
    const auto countField = juce::ByteOrder::swapIfBigEndian (count);
    chunk.append (&countField, countBytes);
    chunk.append ("JUCEPrivateData", markerBytes);
    return chunk;
}

juce::MemoryBlock withTrailer (const juce::MemoryBlock& processorPart, const juce::MemoryBlock& block)
{
    return withTrailer (processorPart, block, block.getSize());
}

// A private block as the wrapper writes it, with these properties and children.
juce::MemoryBlock privateBlock (const juce::MemoryBlock& properties, const juce::MemoryBlock& children)
{
    // The block opens with the marker text and its zero byte, then the properties and children as
    // given.
    juce::MemoryBlock block ("JUCEPrivateData", 16);
    block.append (properties.getData(), properties.getSize());
    block.append (children.getData(), children.getSize());
    return block;
}

// The wrapper's tree `depth` trees deep: each holds no property and one child.
juce::MemoryBlock nestedBlock (int depth)
{
    juce::MemoryOutputStream children;
    children.write ("\x01\x01", 2);

    // The children grow linearly with depth: 2 bytes, then 5 per further level, then 4. So depth
    // 20000 gives 2 + 19999 × 5 + 4 = 100001 bytes.
    for (int i = 1; i < depth; ++i)
        children.write ("a\0\0\x01\x01", 5);

    children.write ("a\0\0\0", 4);
    return privateBlock (bytesOf ({ 0 }), children.getMemoryBlock());
}
} // namespace

juce::MemoryBlock componentState (const juce::MemoryBlock& processorPart, const juce::MemoryBlock& privateBlock)
{
    return withTrailer (processorPart, privateBlock);
}

juce::MemoryBlock processorChunk (const juce::String& text)
{
    juce::MemoryBlock chunk;
    chunk.append ("VC2!", 4);
    const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) text.getNumBytesAsUTF8());
    chunk.append (&length, 4);
    chunk.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    // The text's closing zero byte, which the +1 in partSize below accounts for.
    chunk.append ("", 1);
    return chunk;
}

std::vector<HostileState> hostileStatesFrom (const juce::MemoryBlock& ownState)
{
    using Takes = HostileState::Takes;

    const auto* own = static_cast<const char*> (ownState.getData());
    // Reads the text length stored after the 4-byte magic: 8 header bytes, the text and its zero
    // byte. A 100-byte text makes a 109-byte part.
    const auto partSize = 8 + (size_t) juce::ByteOrder::littleEndianInt (own + 4) + 1;
    const juce::MemoryBlock part (own, partSize);
    // The private block is whatever lies between the padding and the count and marker at the end.
    // A 1000-byte state with a 109-byte part gives 1000 − 109 − 8 − 8 − 15 = 860 bytes.
    const juce::MemoryBlock ownBlock (own + partSize + paddingBytes,
                                      ownState.getSize() - partSize - paddingBytes - countBytes - markerBytes);

    // A count leaving the processor's part the chunk's size minus `beforeStart` bytes:
    // before the chunk's start when positive, wrapping the wrapper's subtraction.
    const auto withCount = [&] (juce::int64 beforeStart)
    {
        const auto overhead = (juce::int64) (countBytes + markerBytes);
        // For a 1000-byte state and beforeStart 1024, the count is 1000 − 23 + 1024 = 2001. The
        // size minus the 23 bytes of overhead minus the count is then −1024.
        return withTrailer (part, ownBlock, (juce::uint64) ((juce::int64) ownState.getSize() - overhead + beforeStart));
    };

    // 2^31 - 1 properties declared in 40 bytes.
    auto manyProperties = bytesOf ({ 4, 0xff, 0xff, 0xff, 0x7f });
    // 19 bytes, so the properties come to 5 + 19 = 24 bytes, and the block's 16-byte marker brings
    // it to the 40 bytes of the case's name.
    manyProperties.append ("Bypass\0\x01\x01\x02\0\0\0\0\0\0\0\0\0", 19);

    const auto bypassOn = bytesOf ({ 1, 1, 'B', 'y', 'p', 'a', 's', 's', 0, 1, 1, 2 });
    const auto arrayValue = bytesOf ({ 1, 1, 'B', 'y', 'p', 'a', 's', 's', 0, 1, 5, 7, 1, 1, 2 });
    const auto noChildren = bytesOf ({ 0 });
    const juce::String gainElement = "<PARAM id=\"sendGain\" value=\"-7.0\"";

    // The first case is the save unchanged and taken whole; each other case changes one part. The
    // last two put a hostile text in the processor part behind the own private block. The first is
    // 800000 references of 5 bytes each, 4 000 000 bytes. The second is 16 << 20 = 16 777 216
    // bytes of filler after an open close tag, under the session element and 252 further levels.
    return {
        { "the plug-in's own state", ownState, Takes::both, false },
        { "a count wrapping the size to 4 GB before the chunk",
          withCount (1ll << 32),
          Takes::processorPartOnly,
          false },
        { "a count reaching 1 kB before the chunk's start", withCount (1024), Takes::processorPartOnly, false },
        { "a count one byte too long", withCount (-7), Takes::processorPartOnly, false },
        { "a count taking in the processor's part", withCount (-8), Takes::processorPartOnly, false },
        { "the largest count", withTrailer (part, ownBlock, ~juce::uint64{}), Takes::processorPartOnly, false },
        { "a block nested 20 000 trees deep (100 kB)",
          withTrailer (part, nestedBlock (20000)),
          Takes::processorPartOnly,
          false },
        { "a block nested 100 000 trees deep (500 kB)",
          withTrailer (part, nestedBlock (100000)),
          Takes::processorPartOnly,
          true },
        { "a 40-byte block declaring 2^31 - 1 properties",
          withTrailer (part, privateBlock (manyProperties, {})),
          Takes::processorPartOnly,
          false },
        { "a block whose value is an array",
          withTrailer (part, privateBlock (arrayValue, noChildren)),
          Takes::processorPartOnly,
          false },
        { "a block with a child",
          withTrailer (part, privateBlock (bypassOn, bytesOf ({ 1, 1, 'a', 0, 0, 0 }))),
          Takes::processorPartOnly,
          false },
        { "a block cut short", withTrailer (part, privateBlock (bypassOn, {})), Takes::processorPartOnly, false },
        { "4 MB of character references in one attribute",
          withTrailer (processorChunk ("<QuorvaneSession>" + gainElement + " name=\"" +
                                       juce::String::repeatedString ("&#65;", 800000) + "\"/></QuorvaneSession>"),
                       ownBlock),
          Takes::privateBlockOnly,
          false },
        { "16 MB after a close tag left open under 254 levels",
          withTrailer (processorChunk ("<QuorvaneSession>" + gainElement + "/>" +
                                       juce::String::repeatedString ("<a>", 252) + "</a" +
                                       juce::String::repeatedString ("x", 16 << 20)),
                       ownBlock),
          Takes::privateBlockOnly,
          false },
    };
}
