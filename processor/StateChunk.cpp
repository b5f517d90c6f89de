#include "processor/StateChunk.h"

#include "bridge/Utf8Text.h"

#include <algorithm>

namespace
{
constexpr juce::uint32 stateMagic = 0x21324356; // "VC2!"
constexpr int headerBytes = 8;

bool isSafeToParse (const juce::String& text)
{
    if (text.contains ("<!DOCTYPE"))
        return false;

    // The parser loops for ever, growing, on a processing instruction among an
    // element's children: only the declaration at the start may be one.
    auto body = text.trimStart();

    if (body.startsWith ("<?"))
        body = body.fromFirstOccurrenceOf ("?>", false, false);

    if (body.contains ("<?"))
        return false;

    auto tags = 0;

    for (const auto* p = text.toRawUTF8(); *p != 0; ++p)
        if (*p == '<' && ++tags > maxStateTags)
            return false;

    return true;
}
} // namespace

std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= headerBytes || juce::ByteOrder::littleEndianInt (data) != stateMagic)
        return nullptr;

    const auto* bytes = static_cast<const char*> (data);
    // Signed, as the framework reads it: a length with its top bit set is refused.
    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (length <= 0)
        return nullptr;

    const auto text = textFromPeerBytes (bytes + headerBytes, (size_t) std::min (sizeInBytes - headerBytes, length));

    if (!isSafeToParse (text))
        return nullptr;

    return juce::parseXML (text);
}
