#include "CommaLocale.h"
#include "ProcessorTestSupport.h"
#include "SmallStack.h"
#include "processor/StateChunk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <string>

namespace
{
const juce::String defaultXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QuorvaneSession>"
                                "<PARAM id=\"sendGain\" value=\"0.0\"/><PARAM id=\"sendMute\" value=\"0.0\"/>"
                                "</QuorvaneSession>";

// Builds a chunk by hand: magic, little-endian length field, text, zero byte.
juce::MemoryBlock
chunk (const juce::String& text, std::optional<juce::uint32> lengthField = {}, const char* magic = "VC2!")
{
    juce::MemoryBlock mb;
    mb.append (magic, 4);
    const auto utf8 = text.toRawUTF8();
    const auto len = (juce::uint32) text.getNumBytesAsUTF8();
    const auto field = juce::ByteOrder::swapIfBigEndian (lengthField.value_or (len));
    mb.append (&field, 4);
    mb.append (utf8, len);
    mb.append ("", 1);
    return mb;
}

float gainOf (QuorvaneProcessor& p) { return p.apvts.getRawParameterValue ("sendGain")->load(); }
float muteOf (QuorvaneProcessor& p) { return p.apvts.getRawParameterValue ("sendMute")->load(); }

// The XML text of a saved chunk.
std::string textOf (const juce::MemoryBlock& mb)
{
    return std::string (static_cast<const char*> (mb.getData()) + 8, mb.getSize() - 9);
}

void restore (QuorvaneProcessor& p, const juce::MemoryBlock& mb)
{
    p.setStateInformation (mb.getData(), (int) mb.getSize());
}
} // namespace

TEST (StateChunk, DefaultSaveIsExactly151Bytes)
{
    QuorvaneProcessor p;
    juce::MemoryBlock saved;
    saved.append ("stale bytes that must go", 24);
    p.getStateInformation (saved);

    ASSERT_EQ (defaultXml.getNumBytesAsUTF8(), 142u);
    ASSERT_EQ (saved.getSize(), 151u);
    const auto* bytes = static_cast<const juce::uint8*> (saved.getData());
    EXPECT_EQ (std::string ((const char*) bytes, 4), "VC2!");
    EXPECT_EQ (bytes[4], 0x8E);
    EXPECT_EQ (bytes[5], 0x00);
    EXPECT_EQ (bytes[6], 0x00);
    EXPECT_EQ (bytes[7], 0x00);
    EXPECT_EQ (std::string ((const char*) bytes + 8, 142), defaultXml.toStdString());
    EXPECT_EQ (bytes[150], 0);
}

TEST (StateChunk, ChangedValuesAreWrittenWithTheirLength)
{
    QuorvaneProcessor p;
    setParameter (p, "sendGain", -6.0f);
    setParameter (p, "sendMute", 1.0f);

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    const auto expected = chunk ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QuorvaneSession>"
                                 "<PARAM id=\"sendGain\" value=\"-6.0\"/><PARAM id=\"sendMute\" value=\"1.0\"/>"
                                 "</QuorvaneSession>");
    EXPECT_EQ (saved, expected);
    EXPECT_EQ (static_cast<const juce::uint8*> (saved.getData())[4], 143);
}

TEST (StateChunk, ValueTextsIgnoreTheHostsLocale)
{
    // Whole, fractional and scientific value texts ("0.0" is written as scientific).
    for (const auto gain : { -6.0f, 11.9f, -0.1f, 0.0f })
    {
        SCOPED_TRACE (gain);
        QuorvaneProcessor p;
        setParameter (p, "sendGain", gain);
        setParameter (p, "sendMute", 1.0f);

        juce::MemoryBlock classic, comma;
        p.getStateInformation (classic);
        {
            const ScopedCommaLocale locale;
            p.getStateInformation (comma);
        }

        EXPECT_EQ (textOf (comma), textOf (classic));
        EXPECT_NE (textOf (classic).find ("<PARAM id=\"sendMute\" value=\"1.0\"/>"), std::string::npos);

        // And the chunk brings the same values back.
        QuorvaneProcessor restored;
        restore (restored, comma);
        EXPECT_EQ (gainOf (restored), gainOf (p));
        EXPECT_EQ (muteOf (restored), 1.0f);
    }

    QuorvaneProcessor p;
    setParameter (p, "sendGain", -6.0f);
    const ScopedCommaLocale locale;
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    EXPECT_NE (textOf (saved).find ("<PARAM id=\"sendGain\" value=\"-6.0\"/>"), std::string::npos) << textOf (saved);
}

TEST (StateChunk, SaveChangeRestoreBringsBackTheSavedValues)
{
    QuorvaneProcessor p;
    setParameter (p, "sendGain", 4.5f);
    setParameter (p, "sendMute", 1.0f);
    juce::MemoryBlock saved;
    p.getStateInformation (saved);

    setParameter (p, "sendGain", -20.0f);
    setParameter (p, "sendMute", 0.0f);
    restore (p, saved);

    EXPECT_NEAR (gainOf (p), 4.5f, 1e-5f);
    EXPECT_EQ (muteOf (p), 1.0f);

    // And a fresh instance takes the same chunk.
    QuorvaneProcessor other;
    restore (other, saved);
    EXPECT_NEAR (gainOf (other), 4.5f, 1e-5f);
    EXPECT_EQ (muteOf (other), 1.0f);
}

TEST (StateChunk, RefusedChunksChangeNothing)
{
    const auto good = chunk ("<QuorvaneSession><PARAM id=\"sendGain\" value=\"-12.0\"/></QuorvaneSession>");

    // A zero byte inside the text ends it there, leaving the root unclosed.
    const auto withZeroAt = [] (juce::MemoryBlock mb, size_t offset)
    {
        static_cast<char*> (mb.getData())[offset] = 0;
        return mb;
    };

    auto wrongMagic = good;
    static_cast<char*> (wrongMagic.getData())[3] = '?';
    auto zeroLength = good;
    std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
    auto negativeLength = good;
    static_cast<juce::uint8*> (negativeLength.getData())[7] = 0x80;

    struct Case
    {
        const char* what;
        juce::MemoryBlock data;
    };
    const std::vector<Case> cases = {
        { "exactly 8 bytes", juce::MemoryBlock (good.getData(), 8) },
        { "4 bytes", juce::MemoryBlock (good.getData(), 4) },
        { "empty", juce::MemoryBlock() },
        { "magic differs in its last byte", wrongMagic },
        { "length field 0", zeroLength },
        { "length field with the top bit set", negativeLength },
        { "text that is not XML", chunk ("sendGain = -12") },
        { "unclosed XML", chunk ("<QuorvaneSession><PARAM id=\"sendGain\" value=\"-12.0\"/>") },
        { "other root", chunk ("<OtherPlugin><PARAM id=\"sendGain\" value=\"-12.0\"/></OtherPlugin>") },
        { "zero byte cuts the text short", withZeroAt (good, 8 + 17) },
    };

    for (const auto& c : cases)
    {
        QuorvaneProcessor p;
        setParameter (p, "sendGain", 3.0f);
        juce::MemoryBlock before;
        p.getStateInformation (before);

        p.setStateInformation (c.data.getData(), (int) c.data.getSize());
        EXPECT_NEAR (gainOf (p), 3.0f, 1e-6f) << c.what;
        juce::MemoryBlock after;
        p.getStateInformation (after);
        EXPECT_EQ (before, after) << c.what;
    }

    // The same good chunk is accepted, so the table above refuses for its own reasons.
    QuorvaneProcessor p;
    restore (p, good);
    EXPECT_NEAR (gainOf (p), -12.0f, 1e-5f);
}

TEST (StateChunk, LowerCaseRootIsAcceptedAndKept)
{
    QuorvaneProcessor p;
    restore (p,
             chunk ("<quorvanesession><PARAM id=\"sendGain\" value=\"-3.0\"/>"
                    "<PARAM id=\"sendMute\" value=\"1.0\"/></quorvanesession>"));
    EXPECT_NEAR (gainOf (p), -3.0f, 1e-5f);
    EXPECT_EQ (muteOf (p), 1.0f);

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    EXPECT_TRUE (textOf (saved).find ("<quorvanesession>") != std::string::npos);
}

TEST (StateChunk, LengthBeyondTheDataIsReadToTheEnd)
{
    auto mb = chunk ("<QuorvaneSession><PARAM id=\"sendGain\" value=\"7.0\"/></QuorvaneSession>", 100000u);
    QuorvaneProcessor p;
    restore (p, mb);
    EXPECT_NEAR (gainOf (p), 7.0f, 1e-5f);
}

TEST (StateChunk, MissingParameterKeepsItsValueAndGainsAChild)
{
    QuorvaneProcessor p;
    setParameter (p, "sendMute", 1.0f);
    restore (p, chunk ("<QuorvaneSession><PARAM id=\"sendGain\" value=\"-9.0\"/></QuorvaneSession>"));
    EXPECT_NEAR (gainOf (p), -9.0f, 1e-5f);
    EXPECT_EQ (muteOf (p), 1.0f);

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    EXPECT_TRUE (textOf (saved).find ("<PARAM id=\"sendMute\" value=\"1.0\"/>") != std::string::npos);
}

TEST (StateChunk, OutOfRangeAndNonNumericValuesAreTamed)
{
    QuorvaneProcessor p;
    restore (p,
             chunk ("<QuorvaneSession><PARAM id=\"sendGain\" value=\"99\"/>"
                    "<PARAM id=\"sendMute\" value=\"1.0\"/></QuorvaneSession>"));
    EXPECT_EQ (gainOf (p), 12.0f);
    restore (p, chunk ("<QuorvaneSession><PARAM id=\"sendGain\" value=\"loud\"/></QuorvaneSession>"));
    EXPECT_EQ (gainOf (p), 0.0f);
}

TEST (StateChunk, RandomAndTruncatedBytesNeverCrash)
{
    QuorvaneProcessor p;
    setParameter (p, "sendGain", -1.5f);
    juce::MemoryBlock saved;
    p.getStateInformation (saved);

    juce::Random random (42);
    for (int i = 0; i < 300; ++i)
    {
        juce::MemoryBlock noise ((size_t) random.nextInt (400));
        random.fillBitsRandomly (noise.getData(), noise.getSize());
        if (i % 3 == 0 && noise.getSize() >= 4)
            std::memcpy (noise.getData(), "VC2!", 4); // get past the magic test
        p.setStateInformation (noise.getData(), (int) noise.getSize());
    }

    // Every prefix of a good chunk: accepted only when it still parses.
    for (size_t n = 0; n <= saved.getSize(); ++n)
        p.setStateInformation (saved.getData(), (int) n);

    EXPECT_NEAR (gainOf (p), -1.5f, 1e-5f);
}

//==============================================================================
namespace
{
// The plug-in's root holding `depth` elements, each inside the one before.
juce::String nested (int depth)
{
    return "<QuorvaneSession>" + juce::String::repeatedString ("<a>", depth) +
           juce::String::repeatedString ("</a>", depth) + "<PARAM id=\"sendGain\" value=\"-7.0\"/></QuorvaneSession>";
}
} // namespace

// On a thread with a Windows host's stack: an XML parser that recursed once per
// element would crash the test program on the deep chunks, and one that looped on
// an instruction would never return.
TEST (StateChunk, ChunksThatWouldCrashOrHangTheParserAreIgnoredOnAOneMegabyteStack)
{
    // Entities that expand into elements, and into themselves.
    const juce::String laughs = "<?xml version=\"1.0\"?><!DOCTYPE QuorvaneSession [<!ENTITY a \"<b>&a;</b>\">]>"
                                "<QuorvaneSession>&a;<PARAM id=\"sendGain\" value=\"-7.0\"/></QuorvaneSession>";

    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
        bool restores;
    };

    // A tag is a '<'; the root and the PARAM take three, so the elements can take the rest.
    const auto deepestAllowed = (maxStateTags - 3) / 2;

    const std::vector<Case> cases{
        { "20 000 elements deep", chunk (nested (20000)), false },
        { "200 000 elements deep", chunk (nested (200000)), false },
        { "one tag too many", chunk (nested (deepestAllowed + 1)), false },
        { "the most tags allowed", chunk (nested (deepestAllowed)), true },
        // Parsed, to the deepest nesting the guard lets through, and then found unclosed.
        { "the most tags allowed, none closed",
          chunk ("<QuorvaneSession>" + juce::String::repeatedString ("<a>", maxStateTags - 1)),
          false },
        { "20 000 opened, none closed",
          chunk ("<QuorvaneSession>" + juce::String::repeatedString ("<a>", 20000)),
          false },
        { "a document type", chunk (laughs), false },
        // References the parser reads safely, and ones it reads past the end or as elements.
        { "well-formed references",
          chunk ("<QuorvaneSession><PARAM id=\"sendGain\" value=\"&#45;&#x37;.0\" name=\"&amp;&lt;&#x10FFFF;\"/>"
                 "&quot;text&apos;</QuorvaneSession>"),
          true },
        { "a character reference cut off by the end",
          chunk ("<QuorvaneSession><PARAM id=\"sendGain\" value=\"-7.0\"/></QuorvaneSession>&#x1"),
          false },
        { "an unknown entity whose name holds elements",
          chunk ("<QuorvaneSession>&<a><b>;<PARAM id=\"sendGain\" value=\"-7.0\"/></QuorvaneSession>"),
          false },
        { "a bare ampersand",
          chunk ("<QuorvaneSession>A & B<PARAM id=\"sendGain\" value=\"-7.0\"/></QuorvaneSession>"),
          false },
        { "a reference to no character",
          chunk ("<QuorvaneSession><PARAM id=\"sendGain\" value=\"-7.0\" name=\"&#xD800;\"/></QuorvaneSession>"),
          false },
        // The tree would use the first value while a save kept the last.
        { "an attribute twice",
          chunk ("<QuorvaneSession><PARAM id=\"sendGain\" value=\"0.5\" value=\"-7.0\"/></QuorvaneSession>"),
          false },
        { "an attribute twice, deep down",
          chunk ("<QuorvaneSession><PARAM id=\"sendGain\" value=\"-7.0\"/><a><b x=\"1\" y=\"2\" x=\"3\"/></a>"
                 "</QuorvaneSession>"),
          false },
        // The parser would go round for ever, growing, on the instruction before the text.
        { "a processing instruction among the children",
          chunk ("<?xml version=\"1.0\"?> <QuorvaneSession><PARAM id=\"sendGain\" value=\"-7.0\"/>"
                 "<?pi <c>?>text</QuorvaneSession>"),
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        QuorvaneProcessor p;
        setParameter (p, "sendGain", 3.0f);

        runOnStackOf (windowsThreadStackBytes, [&] { restore (p, c.data); });

        EXPECT_NEAR (gainOf (p), c.restores ? -7.0f : 3.0f, 1e-5f);

        // What is kept is saved, and read back, on the same small stack.
        QuorvaneProcessor again;
        runOnStackOf (windowsThreadStackBytes,
                      [&]
                      {
                          juce::MemoryBlock saved;
                          p.getStateInformation (saved);
                          restore (again, saved);
                      });
        EXPECT_NEAR (gainOf (again), c.restores ? -7.0f : 3.0f, 1e-5f);
    }
}

TEST (StateChunk, ValuesThatAreNoFiniteNumbersLeaveTheParameterAsItWas)
{
    for (const auto* text : { "nan", "NaN", "-nan", "inf", "-inf", "Infinity", "1e999", "-1e999" })
    {
        SCOPED_TRACE (text);
        QuorvaneProcessor p;
        setParameter (p, "sendGain", -4.5f);
        setParameter (p, "sendMute", 1.0f);

        restore (p,
                 chunk (juce::String ("<QuorvaneSession><PARAM id=\"sendGain\" value=\"") + text +
                        "\"/><PARAM id=\"sendMute\" value=\"" + text + "\"/><PARAM id=\"sendMute\" value=\"" + text +
                        "\"/></QuorvaneSession>"));

        EXPECT_NEAR (gainOf (p), -4.5f, 1e-5f);
        EXPECT_EQ (muteOf (p), 1.0f);

        for (auto* param : p.getParameters())
            EXPECT_TRUE (std::isfinite (param->getValue())) << param->getName (64);

        // The next save holds the values in use, not the text that came.
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        EXPECT_NE (textOf (saved).find ("<PARAM id=\"sendGain\" value=\"-4.5\"/>"), std::string::npos)
            << textOf (saved);
        EXPECT_EQ (textOf (saved).find (text), std::string::npos) << textOf (saved);
    }

    // A finite value beside a NaN one is still taken.
    QuorvaneProcessor p;
    restore (p,
             chunk ("<QuorvaneSession><PARAM id=\"sendGain\" value=\"nan\"/>"
                    "<PARAM id=\"sendMute\" value=\"1.0\"/></QuorvaneSession>"));
    EXPECT_EQ (gainOf (p), 0.0f);
    EXPECT_EQ (muteOf (p), 1.0f);
}

// Bytes that are no UTF-8, above all a character cut short at the chunk's very end
// with no terminator behind it, are read as '?' and never past the chunk.
TEST (StateChunk, BytesThatAreNoUtf8ReadAsQuestionMarks)
{
    const std::string head = "<QuorvaneSession><PARAM id=\"sendGain\" value=\"-2.0\" name=\"";

    struct Case
    {
        const char* name;
        std::string bytes;
        bool restores;
        const char* kept;
    };

    const std::vector<Case> cases{
        { "an overlong quote", head + "\xc0\xa2\"/></QuorvaneSession>", true, "??" },
        { "a lone continuation byte", head + "\x80\"/></QuorvaneSession>", true, "?" },
        { "a character cut short at the end", head + "\"/></QuorvaneSession>\xf0\x9f", true, nullptr },
        { "only a lead byte", "\xf4", false, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Exactly as long as its bytes, with no zero byte after them.
        juce::MemoryBlock data;
        data.append ("VC2!", 4);
        const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) c.bytes.size());
        data.append (&length, 4);
        data.append (c.bytes.data(), c.bytes.size());

        QuorvaneProcessor p;
        restore (p, data);
        EXPECT_NEAR (gainOf (p), c.restores ? -2.0f : 0.0f, 1e-5f);

        if (c.kept != nullptr)
        {
            const auto xml = readStateXml (data.getData(), (int) data.getSize());
            ASSERT_NE (xml, nullptr);
            EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("name"), c.kept);
        }
    }
}

//==============================================================================
namespace
{
const juce::String gainParam = "<PARAM id=\"sendGain\" value=\"-7.0\"/>";

// The plug-in's root around a gain of -7 dB, with `inside` before the gain's element.
juce::String withGain (const juce::String& inside)
{
    return "<QuorvaneSession>" + inside + gainParam + "</QuorvaneSession>";
}

// A chunk that takes or refuses a gain of -7 dB, and whether it takes it.
struct GainCase
{
    const char* name;
    juce::MemoryBlock data;
    bool restores;
};

// Restores each case over a gain of 3 dB, then checks that the save of what is now in
// use brings that back: a save the next load refused would lose the values.
void expectGainCases (const std::vector<GainCase>& cases)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        QuorvaneProcessor p;
        setParameter (p, "sendGain", 3.0f);

        restore (p, c.data);
        EXPECT_NEAR (gainOf (p), c.restores ? -7.0f : 3.0f, 1e-5f);

        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        QuorvaneProcessor again;
        setParameter (again, "sendGain", 11.0f);
        restore (again, saved);
        EXPECT_EQ (gainOf (again), gainOf (p)) << "the save is read back differently";
    }
}
} // namespace

// Some texts hold the framework's parser for seconds: every character reference of one
// attribute costs time growing with their number, and a close tag left open deep down
// is scanned for once per level. A text longer than any state is none.
TEST (StateChunk, TextsLongerThanTheLimitAreIgnored)
{
    const auto padded = [] (int textBytes)
    {
        const auto bare = withGain ({}).length();
        return chunk (withGain (juce::String::repeatedString (" ", textBytes - bare)));
    };

    auto endsAtAZeroByte = chunk (withGain ({}));
    endsAtAZeroByte.append (juce::String::repeatedString ("<a>", 400000).toRawUTF8(), 1200000);

    auto lengthOnlyOverTheLimit = chunk (withGain ({}), 1u << 30);

    expectGainCases ({
        { "the longest text", padded (maxStateTextBytes), true },
        { "a byte longer", padded (maxStateTextBytes + 1), false },
        { "a zero byte ends the text long before the bytes end", endsAtAZeroByte, true },
        { "only its length field past the limit", lengthOnlyOverTheLimit, true },
        { "4 MB of character references in one attribute",
          chunk (withGain ("<a b=\"" + juce::String::repeatedString ("&#65;", 800000) + "\"/>")),
          false },
        { "16 MB after a close tag left open under 254 levels",
          chunk ("<QuorvaneSession>" + gainParam + juce::String::repeatedString ("<a>", 252) + "</a" +
                 juce::String::repeatedString ("x", 16 << 20)),
          false },
    });
}

// The save writes a declaration and a missing parameter, and escapes some characters
// into several: a chunk is taken only when that save is one the next load takes too.
TEST (StateChunk, ARestoreTakesOnlyWhatItsSaveBringsBack)
{
    // The root, the gain and the close tag take three tags; the save adds the declaration
    // and the mute, and writes the root open and closed.
    const auto emptyElements = [] (int count) { return juce::String::repeatedString ("<a/>", count); };
    const auto attribute = [] (int count) { return "<a b=\"" + juce::String::repeatedString (">", count) + "\"/>"; };

    expectGainCases ({
        { "256 tags, whose save has 258", chunk (withGain (emptyElements (maxStateTags - 3))), false },
        { "254 tags, whose save has 256", chunk (withGain (emptyElements (maxStateTags - 5))), true },
        { "a '>' written as \"&gt;\" 20 000 times", chunk (withGain (attribute (20000))), false },
        { "a '>' written as \"&gt;\" 1 000 times", chunk (withGain (attribute (1000))), true },
    });
}

//==============================================================================
namespace
{
// The value text a save wrote for a parameter, exactly as it stands in the chunk.
std::optional<std::string> valueTextOf (const std::string& text, const std::string& id)
{
    const auto key = "id=\"" + id + "\" value=\"";
    const auto start = text.find (key);

    if (start == std::string::npos)
        return std::nullopt;

    const auto from = start + key.size();
    return text.substr (from, text.find ('"', from) - from);
}
} // namespace

// A restore keeps maxValueTextBytes for each value text, whatever its value is now,
// so no value a parameter can take may be written longer; and the save of each loads
// back into a processor holding another value as the very same bytes. Every
// normalised value a host sends, a hundred to each 0.1 dB step, and some no host
// should send.
TEST (StateChunk, EveryValueTheParametersTakeIsSavedWithinItsRoomAndLoadsBackAsSaved)
{
    std::vector<float> normalised;

    for (int i = 0; i <= 36000; ++i)
        normalised.push_back ((float) i / 36000.0f);

    for (const auto v : { -1.0f,
                          2.0f,
                          1.0e-30f,
                          -1.0e-30f,
                          std::nextafter (1.0f, 2.0f),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN() })
        normalised.push_back (v);

    struct Case
    {
        const char* id;
        size_t finiteValues;
    };

    // 361 steps of 0.1 dB from -24 to +12; off and on.
    for (const auto& c : { Case{ "sendGain", 361 }, Case{ "sendMute", 2 } })
    {
        SCOPED_TRACE (c.id);
        QuorvaneProcessor p, other;
        auto* param = p.apvts.getParameter (c.id);
        auto* otherParam = other.apvts.getParameter (c.id);
        std::set<juce::uint32> seen; // bit patterns, so that a NaN counts once
        size_t finite = 0;

        for (const auto v : normalised)
        {
            param->setValueNotifyingHost (v);
            const auto plain = p.apvts.getRawParameterValue (c.id)->load();
            juce::uint32 bits = 0;
            std::memcpy (&bits, &plain, sizeof (bits));

            if (!seen.insert (bits).second)
                continue;

            juce::MemoryBlock saved;
            p.getStateInformation (saved);
            const auto text = valueTextOf (textOf (saved), c.id);
            ASSERT_TRUE (text.has_value()) << textOf (saved);
            EXPECT_LE (text->size(), (size_t) maxValueTextBytes) << *text << " for " << v;

            // The text is the value in use, not one left from before.
            if (std::isfinite (plain))
            {
                ++finite;
                EXPECT_EQ ((float) juce::String (*text).getDoubleValue(), plain) << *text;

                otherParam->setValueNotifyingHost (param->getValue() < 0.5f ? 1.0f : 0.0f);
                // Its tree written first, as its timer or any save does.
                juce::MemoryBlock before, again;
                other.getStateInformation (before);
                restore (other, saved);
                other.getStateInformation (again);
                EXPECT_EQ (textOf (again), textOf (saved));
            }
        }

        EXPECT_EQ (finite, c.finiteValues);
    }
}

namespace
{
// The declaration, the root holding these elements and one padding element,
// textBytes bytes of text in all.
juce::String textOfSize (int textBytes, const juce::String& elements)
{
    const juce::String head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QuorvaneSession>" + elements + "<pad a=\"";
    const juce::String tail = "\"/></QuorvaneSession>";
    return head + juce::String::repeatedString ("x", textBytes - head.length() - tail.length()) + tail;
}
} // namespace

// A parameter's element without a value keeps none until the parameter changes;
// then the whole attribute is added. Whatever a restore took near the size limit,
// and however the knob is then turned, the save must load as the values held,
// save after save, each loaded into a processor holding other values.
TEST (StateChunk, AValueAttributeAddedByAChangeStillLoadsBack)
{
    struct Case
    {
        const char* name;
        juce::String text;
        float muteAfterLoad; // on only when the chunk's mute was taken
        const char* turned;
        float turnedTo;
        float gain, mute; // held after the turn
    };

    // The restore counts the missing value as ' value=""' around maxValueTextBytes.
    const std::vector<Case> cases{
        { "no gain value, 65 464 bytes, taken",
          textOfSize (65464, "<PARAM id=\"sendGain\"/><PARAM id=\"sendMute\" value=\"1\"/>"),
          1.0f,
          "sendGain",
          -13.2f,
          -13.2f,
          1.0f },
        { "no gain value, 65 465 bytes, refused",
          textOfSize (65465, "<PARAM id=\"sendGain\"/><PARAM id=\"sendMute\" value=\"1\"/>"),
          0.0f,
          "sendGain",
          -13.2f,
          -13.2f,
          0.0f },
        { "no mute value, 65 467 bytes, taken",
          textOfSize (65467, "<PARAM id=\"sendGain\" value=\"-6.0\"/><PARAM id=\"sendMute\"/>"),
          0.0f,
          "sendMute",
          1.0f,
          -6.0f,
          1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_LE (c.text.getNumBytesAsUTF8(), (size_t) maxStateTextBytes);

        // At its defaults, so that the element without a value keeps none until the turn.
        QuorvaneProcessor p;
        restore (p, chunk (c.text));
        EXPECT_EQ (muteOf (p), c.muteAfterLoad);

        setParameter (p, c.turned, c.turnedTo);
        EXPECT_NEAR (gainOf (p), c.gain, 1e-5f);
        EXPECT_EQ (muteOf (p), c.mute);

        const auto heldGain = gainOf (p), heldMute = muteOf (p);
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        QuorvaneProcessor other;

        for (int round = 1; round <= 3; ++round)
        {
            SCOPED_TRACE ("load " + std::to_string (round) + " of the save");
            setParameter (other, "sendGain", 11.0f);
            setParameter (other, "sendMute", 1.0f - heldMute);
            restore (other, saved);
            EXPECT_EQ (gainOf (other), heldGain);
            EXPECT_EQ (muteOf (other), heldMute);

            juce::MemoryBlock again;
            other.getStateInformation (again);
            EXPECT_EQ (textOf (again), textOf (saved));
            saved = again;
        }
    }
}
