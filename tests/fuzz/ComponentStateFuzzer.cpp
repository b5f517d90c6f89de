#include "ChunkStream.h"
#include "FuzzCheck.h"
#include "InProcessComponent.h"
#include "bridge/BridgeServer.h"

#include <cstdint>

// Fuzz bytes as the state a host hands the plug-in's VST3 component when it restores a
// project: IComponent::setState, through the framework's wrapper (the private block it
// finds at the chunk's end, and its two ways of reading a host's stream) to the
// processor. The first byte picks the stream: whether it tells its size, and how many
// bytes each read hands out. Whatever arrives, what the component then saves loads
// back to the very same save.

namespace
{
Steinberg::Vst::IComponent& componentUnderTest()
{
    // Made once and never destroyed: libFuzzer leaves through exit(), when the
    // framework's own statics may already be gone.
    static auto* component = []
    {
        // Any free port: the processor needs its bridge, not a known port.
        BridgeServer::setPortRangeForTests ({ 0, 0 });
        return createInProcessComponent();
    }();

    if (component == nullptr)
        fuzzCheckFailed ("the module made no audio component");

    return *component;
}

std::vector<char> saveOf (Steinberg::Vst::IComponent& component)
{
    ChunkStream saved (nullptr, 0);

    if (component.getState (&saved) != Steinberg::kResultOk)
        fuzzCheckFailed ("the component did not save its state");

    return saved.getBytes();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    auto& component = componentUnderTest();

    const auto pieceBytes = (data[0] >> 1) == 0 ? std::numeric_limits<Steinberg::int32>::max() : (data[0] >> 1) * 32;
    ChunkStream input (data + 1, size - 1, (data[0] & 1) != 0, pieceBytes);
    component.setState (&input);

    const auto saved = saveOf (component);
    ChunkStream reload (saved.data(), saved.size());

    if (component.setState (&reload) != Steinberg::kResultOk)
        fuzzCheckFailed ("the component refused its own save");

    if (saveOf (component) != saved)
        fuzzCheckFailed ("the component's save does not load back to the same save");

    return 0;
}
