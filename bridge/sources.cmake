target_sources(QuorvaneSession PRIVATE
    bridge/BridgeServer.cpp
    bridge/AudioQueue.cpp
    bridge/FrameReader.cpp
    bridge/Framing.cpp
    bridge/Handshake.cpp
    bridge/JsonNesting.cpp
    bridge/Messages.cpp
    bridge/NumberText.cpp
    bridge/Session.cpp
    bridge/Sha1.cpp
    bridge/SocketFlags.cpp
    bridge/TransportPacer.cpp
    bridge/Utf8Text.cpp)
