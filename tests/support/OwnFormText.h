#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>

// The text of a processor chunk in the plug-in's own form: its declaration, both
// parameters with the given value texts, then one more element whose attribute
// brings the text, not counting the two value texts, to bytesBesideValues. All of
// it ASCII, so bytes and characters agree. Pure; any thread.
inline juce::String ownFormText (int bytesBesideValues, const juce::String& gainText, const juce::String& muteText)
{
    const juce::String head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QuorvaneSession>"
                              "<PARAM id=\"sendGain\" value=\"" +
                              gainText + "\"/><PARAM id=\"sendMute\" value=\"" + muteText + "\"/><pad a=\"";
    const juce::String tail = "\"/></QuorvaneSession>";
    const auto fill = bytesBesideValues - (head.length() + tail.length() - gainText.length() - muteText.length());

    if (fill < 0)
        throw std::invalid_argument ("the own form needs more bytes than that");

    return head + juce::String::repeatedString ("x", fill) + tail;
}
