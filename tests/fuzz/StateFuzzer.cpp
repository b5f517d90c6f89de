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
    // Made once and never destroyed: libFuzzer leaves through exit(), when the
    // framework's own statics may already be gone.
    static auto* processor = []
    {
        juce::initialiseJuce_GUI();
        // Any free port: the processor needs its bridge, not a known port.
        BridgeServer::setPortRangeForTests ({ 0, 0 });
        return new QuorvaneProcessor();
    }();

    return *processor;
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
