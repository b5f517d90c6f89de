target_sources(QuorvaneSession PRIVATE
    bridge/BridgeServer.cpp
    bridge/AudioQueue.cpp
    bridge/Handshake.cpp
    bridge/Sha1.cpp)
