#include "BridgeServerProbe.h"

#include <cstdlib>

// Fuzz bytes as the text of a client's message, handled by the bridge's own
// message handler. Whatever arrives, the song name it keeps stays within 120
// characters.

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    static BridgeServer bridge;

    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    BridgeServerProbe::handleText (bridge, juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size));

    if (bridge.getSessionName().length() > 120)
        std::abort();

    return 0;
}
