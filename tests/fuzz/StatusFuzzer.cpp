#include "FuzzCheck.h"
#include "bridge/Messages.h"
#include "bridge/Utf8Text.h"

#include <cstdint>
#include <limits>

// Fuzz bytes as the payload of a client's text frame, turned into text the way the
// frame reader does and read as the bridge reads a client's message. Whatever
// arrives, the song name a status carries stays within maxSongNameLength characters.

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    const auto status = StatusMessage::read (textFromPeerBytes (data, size));

    if (status.has_value())
    {
        // Both look-ups the bridge makes run on every status.
        static_cast<void> (status->isSharing());

        if (status->getSongName().length() > maxSongNameLength)
            fuzzCheckFailed ("song name longer than maxSongNameLength characters");
    }

    return 0;
}
