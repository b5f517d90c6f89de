#include "ChunkStream.h"
#include "FuzzCheck.h"
#include "InProcessComponent.h"
#include "bridge/BridgeServer.h"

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
// into another component, whatever that one held, as the very same save.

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
    juce::MemoryOutputStream out;
    out.write ("VC2!", 4);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
    out.writeInt64 (0);

    juce::MemoryOutputStream block;
    juce::ValueTree privateData ("JUCEPrivateData");
    privateData.setProperty ("Bypass", bypass, nullptr);
    privateData.writeToStream (block);
    out << block.getMemoryBlock();
    out.writeInt64 ((juce::int64) block.getDataSize());
    out.write ("JUCEPrivateData", 15);

    const auto* bytes = static_cast<const char*> (out.getData());
    return { bytes, bytes + out.getDataSize() };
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

bool differsInBothParts (const std::vector<char>& a, const std::vector<char>& b)
{
    const auto [aPart, aRest] = partsOf (a);
    const auto [bPart, bRest] = partsOf (b);
    return aPart != bPart && aRest != bRest;
}

/*  A second component, and two of its saves that differ in the processor's part and in
    the private block. A save loaded over one that differs from it in both parts must
    be what that component then holds: a load refused in whole or in part would leave
    a part of the earlier state.
*/
struct Reloader final
{
    Reloader() : component (makeComponent())
    {
        load (*component, stateOf ("-24", "0", false));
        low = saveOf (*component);
        load (*component, stateOf ("12", "1", true));
        high = saveOf (*component);

        if (!differsInBothParts (low, high))
            fuzzCheckFailed ("the second component does not take both earlier states");
    }

    void expectLoadsAsItIs (const std::vector<char>& saved)
    {
        for (const auto* before : { &low, &high })
            if (differsInBothParts (*before, saved))
                return expectLoadsOver (*before, saved);

        // Each part of the save is that of one of them.
        expectLoadsOver (low, saved);
        expectLoadsOver (high, saved);
    }

    void expectLoadsOver (const std::vector<char>& before, const std::vector<char>& saved)
    {
        load (*component, before);
        load (*component, saved);

        if (saveOf (*component) != saved)
            fuzzCheckFailed ("the component's save does not load into another component as it is");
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
    component->setState (&input);

    reloader->expectLoadsAsItIs (saveOf (*component));
    return 0;
}
