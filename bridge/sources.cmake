target_sources(QuorvaneSession PRIVATE
    bridge/BridgeServer.cpp
    bridge/AudioQueue.cpp
    bridge/Session.cpp)
