target_sources(QuorvaneSession PRIVATE
    processor/QuorvaneProcessor.cpp
    processor/BarStartJudge.cpp
    processor/StateChunk.cpp)
