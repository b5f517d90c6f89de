#include "processor/StateChunk.h"

#include "bridge/NumberText.h"
#include "bridge/Utf8Text.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
constexpr juce::uint32 stateMagic = 0x21324356; // "VC2!"
constexpr int headerBytes = 8;

bool isNameCharacter (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
}

// Length of the reference that starts at p, an '&', closed by ';': a name, or a
// character's number that is a Unicode scalar value. 0 for anything else.
size_t referenceLength (const char* p) noexcept
{
    const auto* q = p + 1;

    if (*q != '#')
    {
        while (isNameCharacter (*q))
            ++q;

        return q > p + 1 && *q == ';' ? (size_t) (q - p) + 1 : 0;
    }

    const auto hex = q[1] == 'x' || q[1] == 'X';
    q += hex ? 2 : 1;

    juce::uint32 value = 0;
    auto digits = 0;

    for (;; ++q, ++digits)
    {
        const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *q);

        if (digit < 0 || (!hex && digit > 9) || digits == (hex ? 6 : 7))
            break;

        value = value * (hex ? 16u : 10u) + (juce::uint32) digit;
    }

    const auto isScalarValue = value > 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
    return digits > 0 && *q == ';' && isScalarValue ? (size_t) (q - p) + 1 : 0;
}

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
    {
        if (*p == '<' && ++tags > maxStateTags)
            return false;

        // The parser reads a character reference cut off by the text's end past that
        // end, and reads an unknown entity's name as elements.
        if (*p == '&')
        {
            const auto length = referenceLength (p);

            if (length == 0)
                return false;

            p += length - 1;
        }
    }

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

    // The text ends at its first zero byte, or where the bytes or its length end.
    const auto available = (size_t) std::min (sizeInBytes - headerBytes, length);
    const auto* zero = std::memchr (bytes + headerBytes, 0, available);
    const auto textBytes =
        zero != nullptr ? (size_t) (static_cast<const char*> (zero) - bytes - headerBytes) : available;

    if (textBytes > (size_t) maxStateTextBytes)
        return nullptr;

    const auto text = textFromPeerBytes (bytes + headerBytes, textBytes);

    if (!isSafeToParse (text))
        return nullptr;

    return juce::parseXML (text);
}

void writeStateChunk (juce::ValueTree stateCopy, juce::MemoryBlock& destData)
{
    // The framework writes a number through the process's global locale, which a
    // host may have set to one with a decimal comma; the chunk's texts must not change.
    for (auto child : stateCopy)
        if (const auto* value = child.getPropertyPointer ("value"); value != nullptr && value->isDouble())
            child.setProperty ("value", doubleText ((double) *value, 0), nullptr);

    if (const auto xml = stateCopy.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destData);
}

bool saveReadsBack (const juce::ValueTree& state, const juce::StringArray& parameterIds)
{
    // Measured with today's value texts, a state could pass now and fail once a change
    // made one longer. Each text the parameter tree may rewrite, or add, is counted
    // at its longest instead, a figure that no change of value can raise.
    auto measured = state.createCopy();

    for (auto child : measured)
    {
        if (!parameterIds.contains (child.getProperty ("id").toString()))
            continue;

        const auto* value = child.getPropertyPointer ("value");
        auto text = value == nullptr    ? juce::String()
                    : value->isDouble() ? doubleText ((double) *value, 0)
                                        : value->toString();
        const auto shortBy = maxValueTextBytes - (int) text.getNumBytesAsUTF8();

        if (shortBy > 0)
            text += juce::String::repeatedString ("0", shortBy);

        child.setProperty ("value", text, nullptr);
    }

    juce::MemoryBlock saved;
    writeStateChunk (measured, saved);
    return readStateXml (saved.getData(), (int) saved.getSize()) != nullptr;
}

bool repeatsAProperty (const juce::ValueTree& tree)
{
    std::vector<juce::ValueTree> pending{ tree };
    std::vector<juce::String> names;

    while (!pending.empty())
    {
        const auto node = pending.back();
        pending.pop_back();

        names.clear();

        for (int i = 0; i < node.getNumProperties(); ++i)
            names.push_back (node.getPropertyName (i).toString());

        std::sort (names.begin(), names.end());

        if (std::adjacent_find (names.begin(), names.end()) != names.end())
            return true;

        for (const auto& child : node)
            pending.push_back (child);
    }

    return false;
}
