/*
 * Pins the exact texts the bridge sends and how it reads the page's status messages. Number texts
 * are compared with the framework's own formatting over twenty thousand values. The hello,
 * transport, format and taken messages are then checked against literal JSON, most of them under
 * both the classic and a comma-decimal global locale, so that no text depends on the host's
 * locale. Status messages are read alone with StatusMessage::read and again through the bridge's
 * handler via BridgeServerProbe, with both sharing one table of cases. Deep nesting is checked
 * both on a small thread stack and through jsonNestsNoDeeperThan with a limit of three.
 */
#include "BridgeServerProbe.h"
#include "CommaLocale.h"
#include "DeepTexts.h"
#include "SmallStack.h"
#include "bridge/JsonNesting.h"
#include "bridge/Messages.h"
#include "bridge/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>

namespace
{
// Converts to std::string so that expected literals written as UTF-8 bytes compare directly and
// mismatches print as text.
std::string bytesOf (const juce::String& s) { return s.toStdString(); }

// Builds a string from UTF-8 bytes, so cases can spell non-ASCII names as byte escapes.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

// Non-finite inputs; each is expected either to give null or to leave an earlier rate standing.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Every exact text must come out the same whatever global locale the host set.
struct LocaleCase
{
    const char* name;
    // When true, a ScopedCommaLocale is installed for the whole of one locale's case loop.
    bool comma;
};

// Every locale-sensitive test runs its cases once under each entry.
const LocaleCase locales[] = { { "classic locale", false }, { "comma-decimal locale", true } };

// Returns null for the classic locale, so nothing is installed. The caller holds the pointer
// across its inner loop, so the comma locale lasts exactly that long.
std::unique_ptr<ScopedCommaLocale> install (const LocaleCase& locale)
{
    return locale.comma ? std::make_unique<ScopedCommaLocale>() : nullptr;
}
} // namespace

//==============================================================================
TEST (CommaLocale, ChangesTheFrameworksOwnNumberTexts)
{
    // Without this the locale cases below could not fail.
    const ScopedCommaLocale comma;
    // 48000.5 written with a dot for thousands and a comma for decimals shows that the framework's
    // own conversion follows the global locale.
    EXPECT_EQ (juce::String (48000.5).toStdString(), "48.000,5");
    EXPECT_NE (juce::var (120.5).toString().toStdString(), "120.5");
}

// Each of the three number writers must match the framework output it stands in for. These
// comparisons run in the classic locale only, where the framework's texts serve as the reference.
TEST (NumberTexts, MatchTheFrameworkInTheClassicLocale)
{
    // Single-line JSON with at most 15 decimal places is the form jsonNumberText is held against.
    const auto jsonOptions =
        juce::JSON::FormatOptions{}.withSpacing (juce::JSON::Spacing::singleLine).withMaxDecimalPlaces (15);

    // Hand-picked values near places where the number form changes, such as 999999.9 against
    // 1000000.0, the smallest subnormal 5e-324, and 2^31 plus a half.
    std::vector<double> values{
        0.0,      -0.0,         1.0,      -1.0,       0.1,       1.0 / 3.0, 99.99,
        140.125,  0.00001,      0.000011, 0.0000099,  999999.9,  1000000.0, 1411200.0,
        1.0e-300, 1.0e300,      -2.5e-6,  44100.5,    -24.0,     12.0,      0.5,
        5.0e-324, 2147483648.5, -6.02,    123456.789, 0.0001234, 17.5,      9.999999999999999e5
    };

    // Random bit patterns cover every magnitude, each decade of the rules included.
    std::mt19937_64 random (20261212);

    // Fills up to 20000 values in all, the hand-picked ones included.
    while (values.size() < 20000)
    {
        // Any 64 bits are reinterpreted as a double; NaNs and infinities are dropped below.
        const auto bits = random();
        double value;
        std::memcpy (&value, &bits, sizeof (value));

        int exponent = 0;

        // frexp keeps the sign and a mantissa in [0.5, 1), and ldexp gives it an exponent from -40
        // to 39. So nonzero values lie between 2^-41 and 2^39 in magnitude.
        if (std::isfinite (value))
            values.push_back (std::ldexp (std::frexp (value, &exponent), (int) (random() % 80) - 40));
    }

    for (const auto value : values)
    {
        // Twenty significant digits show the exact value that failed.
        SCOPED_TRACE (juce::String (value, 20, true).toStdString());
        // ASSERT rather than EXPECT, so the first mismatch ends the test instead of thousands
        // being reported.
        ASSERT_EQ (bytesOf (jsonNumberText (value)), bytesOf (juce::JSON::toString (juce::var (value), jsonOptions)));
        ASSERT_EQ (bytesOf (doubleText (value, 0)), bytesOf (juce::var (value).toString()));
        ASSERT_EQ (bytesOf (shortNumberText (value)), bytesOf (juce::String (value)));
    }

    // NaN and infinities have no JSON number form, so jsonNumberText writes null for them.
    EXPECT_EQ (bytesOf (jsonNumberText (notANumber)), "null");
    EXPECT_EQ (bytesOf (jsonNumberText (-infinity)), "null");
}

//==============================================================================
TEST (HelloMessage, HasItsExactText)
{
    // A new bridge's: the rate a hello says while the host's is no usable number.
    constexpr double announcedBefore = 48000.0;

    struct Case
    {
        // The host's rate as reported; announcedRate decides what is written.
        double rate;
        const char* host;
        // Adds "busy": true only when set; when false the key is left out rather than written as
        // false.
        bool busy;
        const char* expected;
    };

    // 1411200 comes out as 1.4112e6, with no plus sign and no padded exponent. NaN, infinity, zero
    // and -96000 all fall back to announcedBefore, so a rate must be finite and above zero to be
    // announced.
    const std::vector<Case> cases{
        { 48000.0,
          "Ableton Live 11",
          false,
          R"({"type": "hello", "app": "quorvane-session", "version": 1, "sampleRate": 48000.0, "channels": 2, "host": "Ableton Live 11"})" },
        { 44100.0,
          "Ableton Live 11",
          true,
          R"({"type": "hello", "app": "quorvane-session", "version": 1, "sampleRate": 44100.0, "channels": 2, "host": "Ableton Live 11", "busy": true})" },
        { 44100.5,
          "Unknown",
          false,
          R"({"type": "hello", "app": "quorvane-session", "version": 1, "sampleRate": 44100.5, "channels": 2, "host": "Unknown"})" },
        { 1411200.0,
          "",
          false,
          R"({"type": "hello", "app": "quorvane-session", "version": 1, "sampleRate": 1.4112e6, "channels": 2, "host": ""})" },
        // A rate that is no usable number is not announced: the last one stands.
        { notANumber,
          "Reaper",
          false,
          R"({"type": "hello", "app": "quorvane-session", "version": 1, "sampleRate": 48000.0, "channels": 2, "host": "Reaper"})" },
        { infinity,
          "Reaper",
          false,
          R"({"type": "hello", "app": "quorvane-session", "version": 1, "sampleRate": 48000.0, "channels": 2, "host": "Reaper"})" },
        { 0.0,
          "Reaper",
          true,
          R"({"type": "hello", "app": "quorvane-session", "version": 1, "sampleRate": 48000.0, "channels": 2, "host": "Reaper", "busy": true})" },
        { -96000.0,
          "Reaper",
          false,
          R"({"type": "hello", "app": "quorvane-session", "version": 1, "sampleRate": 48000.0, "channels": 2, "host": "Reaper"})" },
    };

    for (const auto& locale : locales)
    {
        const auto installed = install (locale);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (locale.name) + ": " + c.expected);

            // announcedRate picks c.rate when it is usable and announcedBefore otherwise; for
            // example, the NaN case gives 48000.0.
            const auto rate = announcedRate (c.rate, announcedBefore);
            EXPECT_EQ (bytesOf (makeHelloText ({ rate, c.host, c.busy })), c.expected);
        }
    }
}

TEST (HelloMessage, EscapesTheHostDescription)
{
    struct Case
    {
        const char* host;     // UTF-8
        const char* expected; // the JSON string, quotes included
    };

    const std::vector<Case> cases{
        { "Say \"hi\"", R"("Say \"hi\"")" },
        { "C:\\Hosts", R"("C:\\Hosts")" },
        { "a\tb", R"("a\tb")" },
        { "\b\f\n\r", R"("\b\f\n\r")" },
        { "esc\x1b", R"("esc\u001b")" },
        { "\x01\x0b\x1f", R"("\u0001\u000b\u001f")" },
        { "del\x7f", "\"del\x7f\"" },
        { "a/b", R"("a/b")" },
        { "Caf\xc3\xa9 Studio", "\"Caf\xc3\xa9 Studio\"" },
        { "\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\"" },
        { "\xf0\x9f\x8e\xb5", "\"\xf0\x9f\x8e\xb5\"" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);

        // Only the host value differs between cases, so the rest of the hello is written out once
        // here.
        const auto expected = std::string (R"({"type": "hello", "app": "quorvane-session", "version": 1, )") +
                              R"("sampleRate": 48000.0, "channels": 2, "host": )" + c.expected + "}";
        EXPECT_EQ (bytesOf (makeHelloText ({ 48000.0, utf8 (c.host), false })), expected);
    }
}

// The bridge's hello carries its own host name, and its rate only when usable.
TEST (HelloMessage, ComesFromTheBridgesHostNameAndRate)
{
    struct Case
    {
        double rate;
        bool busy;
        const char* expected;
    };

    const std::vector<Case> cases{
        { 48000.0,
          false,
          R"({"type": "hello", "app": "quorvane-session", "version": 1, "sampleRate": 48000.0, "channels": 2, "host": "Ableton Live 11"})" },
        { 44100.0,
          true,
          R"({"type": "hello", "app": "quorvane-session", "version": 1, "sampleRate": 44100.0, "channels": 2, "host": "Ableton Live 11", "busy": true})" },
        { notANumber,
          false,
          R"({"type": "hello", "app": "quorvane-session", "version": 1, "sampleRate": 48000.0, "channels": 2, "host": "Ableton Live 11"})" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);

        // A fresh bridge for each case; its host name and rate are set directly before the probe
        // builds the hello.
        BridgeServer bridge;
        bridge.hostName = "Ableton Live 11";
        // With NaN the expected hello still says 48000.0, the rate a new bridge announces.
        bridge.sampleRate = c.rate;

        EXPECT_EQ (bytesOf (BridgeServerProbe::hello (bridge, c.busy)), c.expected);
    }
}

//==============================================================================
namespace
{
// The host's transport as setTransport takes it, and the exact text it makes.
struct TransportCase
{
    const char* name;
    bool playing;
    // Bar start is in the same quarter-note units as ppq; num and den form the time signature.
    double bpm, ppq, barStart;
    int num, den;
    const char* expected;
};

// Bar and beat are derived. In 4/4 a bar is 4 quarter notes, so bar start 16 gives bar 16 / 4 + 1
// = 5, and ppq 17.5 is 1.5 quarters in, which is beat 2. In 6/8 a bar is 3 quarters and a beat is
// 0.5, so 13.25 - 12 = 1.25 gives beat 1.25 / 0.5 + 1 = 3. A signature part of zero or below makes
// the whole signature 1/1.
const std::vector<TransportCase> transportCases{
    { "defaults before any block",
      false,
      0.0,
      0.0,
      0.0,
      4,
      4,
      R"({"type": "transport", "playing": false, "bpm": 0.0, "ppq": 0.0, "bar": 1, "beat": 1, "num": 4, "den": 4})" },
    { "playing in 4/4",
      true,
      120.0,
      17.5,
      16.0,
      4,
      4,
      R"({"type": "transport", "playing": true, "bpm": 120.0, "ppq": 17.5, "bar": 5, "beat": 2, "num": 4, "den": 4})" },
    { "6/8",
      true,
      120.0,
      13.25,
      12.0,
      6,
      8,
      R"({"type": "transport", "playing": true, "bpm": 120.0, "ppq": 13.25, "bar": 5, "beat": 3, "num": 6, "den": 8})" },
    { "0/0 counts as 1/1",
      true,
      120.0,
      17.5,
      16.0,
      0,
      0,
      R"({"type": "transport", "playing": true, "bpm": 120.0, "ppq": 17.5, "bar": 5, "beat": 1, "num": 1, "den": 1})" },
    { "negative signature counts as 1/1",
      false,
      120.0,
      7.0,
      4.0,
      -3,
      -8,
      R"({"type": "transport", "playing": false, "bpm": 120.0, "ppq": 7.0, "bar": 2, "beat": 1, "num": 1, "den": 1})" },
    { "non-finite values are null",
      true,
      notANumber,
      infinity,
      0.0,
      4,
      4,
      R"({"type": "transport", "playing": true, "bpm": null, "ppq": null, "bar": 1, "beat": 1, "num": 4, "den": 4})" },
};
} // namespace

TEST (TransportMessage, HasItsExactText)
{
    for (const auto& locale : locales)
    {
        const auto installed = install (locale);

        for (const auto& c : transportCases)
        {
            SCOPED_TRACE (std::string (locale.name) + ": " + c.name);

            // Field order follows TransportValues: playing, bpm, ppq, bar start, numerator,
            // denominator.
            const TransportValues values{ c.playing, c.bpm, c.ppq, c.barStart, c.num, c.den };
            EXPECT_EQ (bytesOf (makeTransportText (values)), c.expected);
        }
    }
}

// What setTransport stored is what the bridge's forced message says.
TEST (TransportMessage, ComesFromTheBridgesTransport)
{
    {
        SCOPED_TRACE ("a new bridge");
        // Before any setTransport the text matches the defaults case: stopped, zero tempo and
        // position, 4/4.
        BridgeServer bridge;
        EXPECT_EQ (
            bytesOf (BridgeServerProbe::transportMessage (bridge, true)),
            R"({"type": "transport", "playing": false, "bpm": 0.0, "ppq": 0.0, "bar": 1, "beat": 1, "num": 4, "den": 4})");
    }

    for (const auto& c : transportCases)
    {
        SCOPED_TRACE (c.name);

        BridgeServer bridge;
        // setTransport takes bar start last, after the signature, which differs from the order in
        // TransportValues.
        bridge.setTransport (c.playing, c.bpm, c.ppq, c.num, c.den, c.barStart);

        EXPECT_EQ (bytesOf (BridgeServerProbe::transportMessage (bridge, true)), c.expected);
    }
}

TEST (TransportMessage, CountsBarsAndBeats)
{
    struct Case
    {
        const char* name;
        double ppq, barStart;
        int num, den;
        int bar, beat;
    };

    // Needed because a bar index from NaN or from outside the int range comes out as the lowest
    // int, and adding one makes lowest + 1.
    constexpr int lowest = std::numeric_limits<int>::min();

    // The bar is barStart over the bar length, rounded to nearest with halves rounded up, plus
    // one: 2 / 4 = 0.5 gives bar 2, -2 / 4 = -0.5 gives bar 1, and -8 / 4 gives bar -1. The beat
    // is the floor of the quarters past barStart over the beat length, plus one, held within 1 and
    // num. So 4.0 gives beat 4, not 5, -0.5 gives beat 1, and in 5/3 a beat is 4 / 3 quarters, so
    // 1.5 gives beat 2. 2147483646.75 rounds to the largest int, and adding one wraps to the
    // lowest.
    const std::vector<Case> cases{
        { "half a bar rounds up", 2.0, 2.0, 4, 4, 2, 1 },
        { "bar start -2", -2.0, -2.0, 4, 4, 1, 1 },
        { "bar start -4", -4.0, -4.0, 4, 4, 0, 1 },
        { "bar start -8", -8.0, -8.0, 4, 4, -1, 1 },
        { "just before beat 4 ends", 3.99, 0.0, 4, 4, 1, 4 },
        { "bar start not yet moved on", 4.0, 0.0, 4, 4, 1, 4 },
        { "before the bar start", -0.5, 0.0, 4, 4, 1, 1 },
        { "6/8 at its last beat", 14.75, 12.0, 6, 8, 5, 6 },
        { "denominator not a power of two", 1.5, 0.0, 5, 3, 1, 2 },
        { "1/1 beat never passes 1", 19.9, 16.0, 1, 1, 5, 1 },
        { "NaN bar start", 1.0, notANumber, 4, 4, lowest + 1, 1 },
        { "bar start far above the int range", 0.0, 1.0e300, 4, 4, lowest + 1, 1 },
        { "bar start far below the int range", 0.0, -1.0e300, 4, 4, lowest + 1, 1 },
        { "bar one short of the int range", 0.0, 4.0 * 2147483645.75, 4, 4, 2147483647, 1 },
        { "bar count wraps past the int range", 0.0, 4.0 * 2147483646.75, 4, 4, lowest, 1 },
        { "position far ahead", 1.0e300, 0.0, 4, 4, 1, 1 },
        { "beat count wraps past the int range", 2147483647.5, 0.0, 4, 4, 1, 1 },
        { "beat just inside the int range", 2147483646.5, 0.0, 4, 4, 1, 4 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // The text is parsed back rather than compared, so only bar and beat are checked. When the
        // beat count passes the int range, as with 2147483647.5, the result is 1.
        const auto parsed = juce::JSON::parse (makeTransportText ({ true, 120.0, c.ppq, c.barStart, c.num, c.den }));
        EXPECT_EQ (static_cast<int> (parsed["bar"]), c.bar);
        EXPECT_EQ (static_cast<int> (parsed["beat"]), c.beat);
    }
}

TEST (TransportMessage, WritesTempoAndPositionTexts)
{
    struct Case
    {
        double bpm, ppq;
        const char* bpmText;
        const char* ppqText;
    };

    // bpm is rounded to two decimals before it is written: 119.999 gives 120.0, 140.125 gives
    // 140.13, shown with its binary error as 140.129999999999995, and -0.004 gives -0.0. ppq is
    // written unrounded, so 12.345678 keeps its error digits.
    const std::vector<Case> cases{
        { 120.0, 0.0, "120.0", "0.0" },
        { 119.999, 17.5, "120.0", "17.5" },
        { 0.0, 12.345678, "0.0", "12.345677999999999" },
        { 140.125, 0.0000025, "140.129999999999995", "2.5e-6" },
        { 128.57, 0.1, "128.569999999999993", "0.1" },
        { 90.5, -4.0, "90.5", "-4.0" },
        { 99.99, 1.0 / 3.0, "99.989999999999995", "0.333333333333333" },
        { -0.004, -0.0, "-0.0", "-0.0" },
        { 1000000.0, 0.00001, "1.0e6", "1.0e-5" },
    };

    for (const auto& locale : locales)
    {
        const auto installed = install (locale);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (locale.name) + ": " + c.bpmText + " / " + c.ppqText);

            // Only the bpm and ppq part is searched for, since the rest matches the defaults case.
            const auto text = bytesOf (makeTransportText ({ false, c.bpm, c.ppq, 0.0, 4, 4 }));
            EXPECT_NE (text.find (std::string ("\"bpm\": ") + c.bpmText + ", \"ppq\": " + c.ppqText + ", "),
                       std::string::npos)
                << text;
        }
    }
}

//==============================================================================
TEST (FixedMessages, FormatAndTakenTexts)
{
    struct Case
    {
        double rate;
        const char* expected;
    };

    // This message is compact JSON with a different number style: whole rates have no .0, and
    // 1411200 is written 1.4112e+06, not 1.4112e6 as in hello.
    const std::vector<Case> cases{
        { 44100.0, R"({"type":"format","sampleRate":44100})" },
        { 48000.0, R"({"type":"format","sampleRate":48000})" },
        { 44100.5, R"({"type":"format","sampleRate":44100.5})" },
        { 176400.0, R"({"type":"format","sampleRate":176400})" },
        { 1411200.0, R"({"type":"format","sampleRate":1.4112e+06})" },
    };

    for (const auto& locale : locales)
    {
        const auto installed = install (locale);

        for (const auto& c : cases)
            EXPECT_EQ (bytesOf (makeFormatMessage (c.rate)), c.expected) << locale.name;
    }

    // Takes no input, so it is checked once, outside the locale loop.
    EXPECT_EQ (bytesOf (makeTakenMessage()), R"({"type":"taken"})");
}

//==============================================================================
// Clients count on the number itself; the cases below are written in terms of it.
static_assert (maxSongNameLength == 120, "a song name keeps its first 120 characters");

namespace
{
// Repeats a UTF-8 piece count times, so the lengths below are counted in code points.
juce::String repeated (const char* utf8Piece, int count)
{
    return juce::String::repeatedString (juce::String::fromUTF8 (utf8Piece), count);
}

// A "status" message, and the sharing flag and song name it carries.
struct StatusCase
{
    const char* name;
    juce::String text;
    bool sharing;
    juce::String song;
};

// Each case's song is what reading must keep after the cut to maxSongNameLength code points; 200
// brackets inside a string keep only 120 and nest nothing. The outer object counts as a level, so
// 63 nested brackets make 64 levels and still read. For sharing, 1, "yes", "TRUE", " true ", "7
// songs", {} and [] count as on, while 0, "false", "on" and null count as off.
std::vector<StatusCase> statusCases()
{
    return {
        { "sharing with a song", R"({"type":"status","sharing":true,"song":"My Song"})", true, "My Song" },
        { "not sharing", R"({"type":"status","sharing":false,"song":"My Song"})", false, "My Song" },
        { "other keys ignored", R"({"song":"X","extra":[1,2],"type":"status","sharing":true})", true, "X" },
        { "escaped song",
          R"({"type":"status","sharing":true,"song":"a\"b\\c\u00e9"})",
          true,
          utf8 ("a\"b\\c\xc3\xa9") },
        { "only the type", R"({"type":"status"})", false, "" },
        { "sharing 1", R"({"type":"status","sharing":1})", true, "" },
        { "sharing 0", R"({"type":"status","sharing":0})", false, "" },
        { "sharing yes", R"({"type":"status","sharing":"yes"})", true, "" },
        { "sharing TRUE", R"({"type":"status","sharing":"TRUE"})", true, "" },
        { "sharing padded true", R"({"type":"status","sharing":" true "})", true, "" },
        { "sharing leading integer", R"({"type":"status","sharing":"7 songs"})", true, "" },
        { "sharing false text", R"({"type":"status","sharing":"false"})", false, "" },
        { "sharing other text", R"({"type":"status","sharing":"on"})", false, "" },
        { "sharing null", R"({"type":"status","sharing":null})", false, "" },
        { "sharing object", R"({"type":"status","sharing":{}})", true, "" },
        { "sharing array", R"({"type":"status","sharing":[]})", true, "" },
        // Only brackets outside strings are nesting; a name may hold any number.
        { "song of 200 brackets",
          R"({"type":"status","sharing":true,"song":")" + juce::String::repeatedString ("[", 200) + "\"}",
          true,
          juce::String::repeatedString ("[", maxSongNameLength) },
        { "brackets after an escaped quote",
          R"({"type":"status","sharing":true,"song":"a\")" + juce::String::repeatedString ("{", 80) + "\"}",
          true,
          "a\"" + juce::String::repeatedString ("{", 80) },
        { "64 levels deep",
          R"({"type":"status","sharing":true,"song":"Deep","x":)" + juce::String::repeatedString ("[", 63) +
              juce::String::repeatedString ("]", 63) + "}",
          true,
          "Deep" },
        { "song null", R"({"type":"status","sharing":true,"song":null})", true, "" },
        { "song of 200 characters",
          R"({"type":"status","sharing":true,"song":")" + repeated ("a", 200) + "\"}",
          true,
          repeated ("a", maxSongNameLength) },
        { "song of exactly 120 characters",
          R"({"type":"status","sharing":true,"song":")" + repeated ("b", maxSongNameLength - 1) + "z\"}",
          true,
          repeated ("b", maxSongNameLength - 1) + "z" },
        { "song cut by code points, not bytes",
          R"({"type":"status","sharing":true,"song":")" + repeated ("\xc3\xa9", 130) + "\"}",
          true,
          repeated ("\xc3\xa9", maxSongNameLength) },
        // The parser's lenient forms stay readable while they cannot nest deep.
        { "single-quoted values and a trailing comma",
          R"({"type":'status',"sharing":true,"song":'It\'s "Mine"',})",
          true,
          R"(It's "Mine")" },
        { "strict JSON with 70 brackets in strings",
          R"({"type":"status","sharing":true,"song":"[[[[[[[[[[","x":[")" + juce::String::repeatedString ("{", 60) +
              R"(",{"y":-1.5e+3,"z":[true,false,null,"é\/"]}]})",
          true,
          "[[[[[[[[[[" },
        { "song of four-byte characters",
          R"({"type":"status","sharing":true,"song":")" + repeated ("\xf0\x9f\x8e\xb5", maxSongNameLength + 1) + "\"}",
          true,
          repeated ("\xf0\x9f\x8e\xb5", maxSongNameLength) },
    };
}

// Texts that are no "status" message, and change nothing.
struct IgnoredCase
{
    const char* name;
    juce::String text;
};

// Texts that must read as no status. The 65-level ones carry 64 brackets inside the outer object,
// one more than still reads, with brackets in strings that must not change the count in either
// direction.
std::vector<IgnoredCase> ignoredCases()
{
    return {
        { "type with a capital", R"({"type":"Status","sharing":false,"song":"New"})" },
        { "type with a blank", R"({"type":" status","sharing":false,"song":"New"})" },
        { "no type", R"({"sharing":false,"song":"New"})" },
        { "type not a string", R"({"type":1,"sharing":false,"song":"New"})" },
        { "Type key with a capital", R"({"Type":"status","sharing":false,"song":"New"})" },
        { "top-level array", R"([{"type":"status","sharing":false}])" },
        { "bare string", R"("status")" },
        { "not JSON", "type=status" },
        { "cut-off JSON", R"({"type":"status","sharing":false)" },
        { "empty text", "" },
        { "65 levels deep",
          R"({"type":"status","sharing":false,"song":"Deep","x":)" + juce::String::repeatedString ("[", 64) +
              juce::String::repeatedString ("]", 64) + "}" },
        { "65 levels of strict JSON with brackets in a string",
          R"({"type":"status","sharing":false,"song":"[[[[[[[[[[","x":)" + juce::String::repeatedString ("[", 64) +
              juce::String::repeatedString ("]", 64) + "}" },
        { "closing brackets in a string do not lift the depth",
          R"({"type":"status","sharing":false,"song":"]]]]","x":)" + juce::String::repeatedString ("[", 64) +
              juce::String::repeatedString ("]", 64) + "}" },
    };
}
} // namespace

TEST (StatusMessage, CarriesSharingAndTheCutSong)
{
    for (const auto& c : statusCases())
    {
        SCOPED_TRACE (c.name);

        // read returns an empty optional for anything that is not a status message, so a value is
        // required here.
        const auto status = StatusMessage::read (c.text);
        ASSERT_TRUE (status.has_value());
        EXPECT_EQ (status->isSharing(), c.sharing);
        EXPECT_EQ (bytesOf (status->getSongName()), bytesOf (c.song));
    }
}

TEST (StatusMessage, OtherTextsAreNoStatus)
{
    for (const auto& c : ignoredCases())
    {
        SCOPED_TRACE (c.name);
        EXPECT_FALSE (StatusMessage::read (c.text).has_value());
    }
}

// Through the bridge's handler: a status replaces the flag and the name, any other
// text leaves them as they were.
TEST (StatusMessage, ChangesSharingAndSongOrIsIgnored)
{
    struct Case
    {
        const char* name;
        juce::String text;
        bool sharing;
        juce::String song;
    };

    // Every case starts from sharing on and the song "Old".
    std::vector<Case> cases;

    // A status text replaces both values even when it leaves them out: a text with only the type
    // gives sharing off and an empty song.
    for (const auto& c : statusCases())
        cases.push_back ({ c.name, c.text, c.sharing, c.song });

    // Ignored texts must leave the starting state in place: sharing on and the song "Old".
    for (const auto& c : ignoredCases())
        cases.push_back ({ c.name, c.text, true, "Old" });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        BridgeServer bridge;
        // The start state is set before each text, so any change can only have come from
        // handleText.
        bridge.sharing = true;
        BridgeServerProbe::setSessionName (bridge, "Old");

        BridgeServerProbe::handleText (bridge, c.text);

        EXPECT_EQ (bridge.sharing.load(), c.sharing);
        EXPECT_EQ (bytesOf (bridge.getSessionName()), bytesOf (c.song));
    }
}

TEST (StatusMessage, SongCutKeepsWholeCodePoints)
{
    const auto song = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 130);

    const auto status = StatusMessage::read (R"({"type":"status","sharing":true,"song":")" + song + "\"}");
    ASSERT_TRUE (status.has_value());

    const auto name = status->getSongName();
    // 120 code points and 240 bytes means the cut falls between two-byte characters and never
    // inside one.
    EXPECT_EQ (name.length(), maxSongNameLength);
    EXPECT_EQ (name.getNumBytesAsUTF8(), 2u * maxSongNameLength);
}

//==============================================================================
// On a thread with a Windows host's stack: a parser that recursed once per bracket
// would crash the test program.
TEST (StatusMessage, DeepTextsAreRefusedOnAOneMegabyteStack)
{
    for (const auto& c : deepTexts())
    {
        SCOPED_TRACE (c.name);
        // Starts true, so the test fails if the lambda never ran.
        auto read = true;
        // Uses the stored byte count, so the text is not cut at a terminator.
        const auto text = juce::String::fromUTF8 (c.text.data(), (int) c.text.size());

        // The read runs on a stack of windowsThreadStackBytes; read is written inside the lambda
        // through its reference capture and checked below.
        runOnStackOf (windowsThreadStackBytes, [&] { read = StatusMessage::read (text).has_value(); });

        EXPECT_FALSE (read);
    }
}

TEST (JsonNesting, TellsWhetherTheParserCanNestTooDeep)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool passes;
    };

    // With a limit of 3, a text that is not strict JSON counts every bracket, quoted or not. Each
    // failing case hides four brackets in a string and fails only because its flaw makes those
    // count. A strict value counts only brackets outside strings, and once one strict value is
    // complete the text after it is not counted, as "strict, then anything" shows.
    const std::vector<Case> cases{
        { "no brackets", "not JSON at all", true },
        { "as many brackets as allowed, in any shape", "['\"" + std::string (2, '{'), true },
        { "one bracket more, not strict JSON", "['\"" + std::string (3, '{'), false },
        { "strict JSON at the limit", "[[[" + std::string ("\"[[[[\"") + "]]]", true },
        { "strict JSON past the limit", "[[[[\"[\"]]]]", false },
        { "strict, then anything", "[\"[[[[\"]'{{{{", true },
        { "numbers of every form", "[-0.5e-3,1E+9,0,12.25,\"[[[[\"]", true },
        { "a leading zero", "[01,\"[[[[\"]", false },
        { "a bare minus", "[-,\"[[[[\"]", false },
        { "a control character in a string", "[\"[[[[\t\"]", false },
        { "an unknown escape", "[\"[[[[\\a\"]", false },
        { "a short unicode escape", "[\"[[[[\\u12\"]", false },
        { "a key without quotes", "{a:\"[[[[\"}", false },
        { "a trailing comma", "[\"[[[[\",]", false },
        { "unclosed", "[\"[[[[\"", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The third argument is the deepest nesting allowed; 3 keeps the texts short.
        EXPECT_EQ (jsonNestsNoDeeperThan (c.text.data(), c.text.size(), 3), c.passes) << c.text;
    }
}
