#include "FuzzCheck.h"
#include "processor/QuorvaneProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <limits>

// Fuzz bytes as the processor's part of a state chunk, restored as a host restores
// a project, then saved again. Whatever arrives, every parameter keeps a finite
// value and the save writes a chunk the processor reads back.

namespace
{
QuorvaneProcessor& processorUnderTest()
{
    static const juce::ScopedJuceInitialiser_GUI juce;
    // Any free port: the processor needs its bridge, not a known port.
    static const auto anyPort = (BridgeServer::setPortRangeForTests ({ 0, 0 }), true);
    static QuorvaneProcessor processor;
    juce::ignoreUnused (anyPort);
    return processor;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    auto& processor = processorUnderTest();
    processor.setStateInformation (data, (int) size);

    for (auto* param : processor.getParameters())
        if (!std::isfinite (param->getValue()))
            fuzzCheckFailed ("a parameter is not a finite number");

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    const auto gain = processor.apvts.getRawParameterValue ("sendGain")->load();
    processor.setStateInformation (saved.getData(), (int) saved.getSize());

    if (processor.apvts.getRawParameterValue ("sendGain")->load() != gain)
        fuzzCheckFailed ("the saved chunk does not bring back the gain in use");

    return 0;
}
