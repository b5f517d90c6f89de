# Links a program or library to the plug-in's shared code (the QuorvaneSession
# target), so that it runs exactly the shipped code: the library, JUCE's headers
# and settings as the plug-in compiles them, and JUCE's recommended flags. The
# modules themselves are not compiled again: the shared code holds them.
function(quorvane_link_shared_code name)
    target_link_libraries(${name} PRIVATE QuorvaneSession juce::juce_recommended_config_flags)
    target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:QuorvaneSession,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name} PRIVATE $<TARGET_PROPERTY:QuorvaneSession,COMPILE_DEFINITIONS>)
endfunction()
