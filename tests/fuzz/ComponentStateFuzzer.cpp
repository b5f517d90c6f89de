#include "ChunkStream.h"
#include "FuzzCheck.h"
#include "HostileStates.h"
#include "InProcessComponent.h"
#include "bridge/BridgeServer.h"
#include "processor/QuorvaneProcessor.h"
#include "processor/StateChunk.h"

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

// Fuzz bytes as the state a host hands the plug-in's VST3 component when it restores a
// project: IComponent::setState, through the framework's wrapper (the private block it
// finds at the chunk's end, and its two ways of reading a host's stream) to the
// processor. The first byte picks the stream: whether it tells its size, and how many
// bytes each read hands out. Whatever arrives, what the component then saves loads
// into another component, whatever that one held, with the very same values.

namespace
{
using Steinberg::Vst::IComponent;

// Made once and never destroyed: libFuzzer leaves through exit(), when the
// framework's own statics may already be gone.
IComponent* makeComponent()
{
    // Any free port: the processor needs its bridge, not a known port.
    BridgeServer::setPortRangeForTests ({ 0, 0 });
    auto* component = createInProcessComponent();

    if (component == nullptr)
        fuzzCheckFailed ("the module made no audio component");

    return component;
}

std::vector<char> saveOf (IComponent& component)
{
    ChunkStream saved (nullptr, 0);

    if (component.getState (&saved) != Steinberg::kResultOk)
        fuzzCheckFailed ("the component did not save its state");

    return saved.getBytes();
}

void load (IComponent& component, const std::vector<char>& state)
{
    ChunkStream stream (state.data(), state.size());

    if (component.setState (&stream) != Steinberg::kResultOk)
        fuzzCheckFailed ("the component refused a state outright");
}

// A component state as the wrapper writes one: the processor's part, 8 zero bytes,
// the private block holding the bypass, its 64-bit size and the marker.
std::vector<char> stateOf (const char* gain, const char* mute, bool bypass)
{
    const juce::String text = juce::String ("<QuorvaneSession><PARAM id=\"sendGain\" value=\"") + gain +
                              "\"/><PARAM id=\"sendMute\" value=\"" + mute + "\"/></QuorvaneSession>";
    juce::MemoryOutputStream block;
    juce::ValueTree privateData ("JUCEPrivateData");
    privateData.setProperty ("Bypass", bypass, nullptr);
    privateData.writeToStream (block);

    const auto state = componentState (processorChunk (text), block.getMemoryBlock());
    const auto* bytes = static_cast<const char*> (state.getData());
    return { bytes, bytes + state.getSize() };
}

// A component state's processor part, and the rest: the zero bytes and private block.
std::pair<std::string_view, std::string_view> partsOf (const std::vector<char>& state)
{
    const std::string_view all (state.data(), state.size());
    size_t part = 0;

    if (all.size() >= 8 && all.substr (0, 4) == "VC2!")
        part = std::min (all.size(), 8 + (size_t) juce::ByteOrder::littleEndianInt (state.data() + 4) + 1);

    return { all.substr (0, part), all.substr (part) };
}

// The values a component holds once it has loaded a state: each parameter as it takes
// the state's text (the last element naming it, the value held to the parameter's range
// and steps, the default without one) and the wrapper's bypass. The texts themselves
// may differ: the framework keeps a text that its parameter's value still equals.
struct Values
{
    float gain = 0.0f, mute = 0.0f;
    bool bypass = false;

    bool operator== (const Values& other) const
    {
        return gain == other.gain && mute == other.mute && bypass == other.bypass;
    }
};

Values valuesOf (const std::vector<char>& state)
{
    // Its parameters only turn texts into values, as the component's own do.
    static auto* const probe = []
    {
        BridgeServer::setPortRangeForTests ({ 0, 0 });
        return new QuorvaneProcessor();
    }();

    const auto [part, rest] = partsOf (state);
    const auto xml = readStateXml (part.data(), (int) part.size());

    if (xml == nullptr)
        fuzzCheckFailed ("a component saved a processor part it cannot read");

    const auto valueOf = [&] (const char* id)
    {
        auto* param = probe->apvts.getParameter (id);
        const auto fallback = param->convertFrom0to1 (param->getDefaultValue());
        auto value = fallback;

        for (auto* child : xml->getChildIterator())
            if (child->getStringAttribute ("id") == id)
                value =
                    child->hasAttribute ("value") ? (float) juce::var (child->getStringAttribute ("value")) : fallback;

        return param->convertFrom0to1 (param->convertTo0to1 (value));
    };

    Values values{ valueOf ("sendGain"), valueOf ("sendMute"), false };

    // The private block: 8 zero bytes, the tree, its 64-bit size and the 15-byte marker.
    if (rest.size() >= 8 + 8 + 15)
    {
        const auto treeBytes = (size_t) juce::ByteOrder::littleEndianInt64 (rest.data() + rest.size() - 23);
        const auto tree = juce::ValueTree::readFromData (rest.data() + 8, std::min (treeBytes, rest.size() - 31));
        values.bypass = (bool) tree.getProperty ("Bypass", false);
    }

    return values;
}

/*  A second component, and two states whose every value differs: a save loaded over
    each must leave the second component holding the save's values. A load refused in
    whole or in part would leave an earlier value over one of the two at least.
*/
struct Reloader final
{
    Reloader() : component (makeComponent())
    {
        load (*component, stateOf ("-24", "0", false));
        low = saveOf (*component);
        load (*component, stateOf ("12", "1", true));
        high = saveOf (*component);

        const auto a = valuesOf (low), b = valuesOf (high);

        if (a.gain == b.gain || a.mute == b.mute || a.bypass == b.bypass)
            fuzzCheckFailed ("the second component does not take both earlier states");
    }

    void expectLoadsAsItIs (const std::vector<char>& saved)
    {
        const auto values = valuesOf (saved);

        for (const auto* before : { &low, &high })
        {
            load (*component, *before);
            load (*component, saved);

            if (!(valuesOf (saveOf (*component)) == values))
                fuzzCheckFailed ("the component's save does not load into another component with its values");
        }
    }

    IComponent* component;
    std::vector<char> low, high;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    static auto* const component = makeComponent();
    static auto* const reloader = new Reloader();

    const auto pieceBytes = (data[0] >> 1) == 0 ? std::numeric_limits<Steinberg::int32>::max() : (data[0] >> 1) * 32;
    ChunkStream input (data + 1, size - 1, (data[0] & 1) != 0, pieceBytes);

    // Each input starts from the same state, so that it does the same whenever it runs.
    load (*component, reloader->low);
    component->setState (&input);

    reloader->expectLoadsAsItIs (saveOf (*component));
    return 0;
}
