target_sources(QuorvaneSession PRIVATE
    bridge/BridgeServer.cpp
    bridge/AudioQueue.cpp
    bridge/Framing.cpp
    bridge/Messages.cpp
    bridge/Session.cpp)
