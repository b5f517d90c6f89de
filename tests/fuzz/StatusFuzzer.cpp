#include "BridgeServerProbe.h"
#include "FuzzCheck.h"
#include "bridge/Messages.h"
#include "bridge/Utf8Text.h"

// Fuzz bytes as the payload of a client's text frame, turned into text the way the
// frame reader does and handled by the bridge's own message handler. Whatever arrives, the song name it keeps stays
// within maxSongNameLength characters.

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    static BridgeServer bridge;

    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    BridgeServerProbe::handleText (bridge, textFromPeerBytes (data, size));

    if (bridge.getSessionName().length() > maxSongNameLength)
        fuzzCheckFailed ("song name longer than maxSongNameLength characters");

    return 0;
}
