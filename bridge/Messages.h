#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The JSON texts the bridge sends and the one it reads, made from and read into
// plain values. Pure functions: any thread, but they allocate.

// Characters (code points, not bytes) of a client's song name the bridge keeps:
// the rest is cut, so no client can make the bridge hold or the editor draw
// a name of any length.
constexpr int maxSongNameLength = 120;

// What a "hello" says.
struct HelloValues
{
    double sampleRate; // as announced: see announcedRate()
    juce::String host;
    bool busy; // a refused newcomer's hello
};

// The "hello" text, with the "busy" member only when busy.
juce::String makeHelloText (const HelloValues& hello);

// The host's transport as the bridge read it, each value as the host gave it.
struct TransportValues
{
    bool playing;
    double bpm, ppq, barStartPpq;
    int num, den;
};

// The "transport" text: the time signature with every value below 2 read as 1,
// the bar and the beat counted from 1 (the beat kept within the bar), the tempo
// rounded to hundredths.
juce::String makeTransportText (const TransportValues& transport);

// The "format" text announcing a new sample rate.
juce::String makeFormatMessage (double sampleRate);

// The "taken" text sent to a client whose session a newcomer took over.
juce::String makeTakenMessage();

// The rate to announce: the host's when it is a finite positive number, else the
// one announced before. A rate that is no number must never reach the JSON.
double announcedRate (double hostRate, double previousRate) noexcept;

// A client's text that is a "status" message. The song's name is looked up and cut
// only when asked for, so that the bridge can do it under the lock it stores it with.
class StatusMessage final
{
public:
    // The message, or nothing for text that is no "status": not JSON, nested too
    // deep, not an object, or a "type" other than exactly "status".
    static std::optional<StatusMessage> read (const juce::String& text);

    // "sharing" as the framework converts it to bool; false when missing.
    bool isSharing() const;

    // The first maxSongNameLength characters of "song" as text; empty when missing or null.
    juce::String getSongName() const;

private:
    explicit StatusMessage (juce::var parsedMessage) : message (std::move (parsedMessage)) {}

    juce::var message;

    JUCE_LEAK_DETECTOR (StatusMessage)
};
