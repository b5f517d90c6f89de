# Sanitizer builds, each in its own build folder:
#   -DQUORVANE_SANITIZE="address;undefined"   (g++)
#   -DQUORVANE_SANITIZE=thread                (g++)
#   -DQUORVANE_SANITIZE=realtime              (clang 22)
# Every target of such a folder (the JUCE modules, the VST3 bundle, the test
# programs) is instrumented alike. Empty, the default, leaves the build untouched.
set(QUORVANE_SANITIZE "" CACHE STRING "Sanitizers for every target of this build folder, e.g. address;undefined")

if (QUORVANE_SANITIZE)
    list(JOIN QUORVANE_SANITIZE "," quorvane_sanitizers)
    add_compile_options(-fsanitize=${quorvane_sanitizers} -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${quorvane_sanitizers})

    if ("undefined" IN_LIST QUORVANE_SANITIZE)
        # Undefined behaviour fails the test that hit it, not just a line in its log.
        add_compile_options(-fno-sanitize-recover=undefined)

        # JUCE false positive: while a session test holds every descriptor, the vptr check's
        # pipe probe fails on the timer thread's valid message (no suppression file is read then).
        set_source_files_properties("${QUORVANE_JUCE_DIR}/modules/juce_events/juce_events.cpp"
            PROPERTIES COMPILE_OPTIONS -fno-sanitize=vptr)
    endif()
endif()

if ("realtime" IN_LIST QUORVANE_SANITIZE)
    # Built with clang 22, which rejects a JUCE 8.0.6 template constructor
    # (AudioPluginInstance) while parsing it, though nothing uses it.
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fdelayed-template-parsing>)
endif()

# The programs whose threads meet: the thread sanitizer's folder builds this target
# alone and runs ctest's label "threaded". Each such program registers itself with
# quorvane_threaded_program(); a GoogleTest program names the cases that run there
# (GTEST_FILTER, "*" for all), which tests/sanitizers adds under that label.
add_custom_target(quorvane_threaded)

function(quorvane_threaded_program name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "GTEST_FILTER" "")
    add_dependencies(quorvane_threaded ${name})

    if (DEFINED arg_GTEST_FILTER)
        set_property(GLOBAL APPEND PROPERTY QUORVANE_THREADED_GTEST_PROGRAMS ${name})
        set_property(TARGET ${name} PROPERTY QUORVANE_THREADED_GTEST_FILTER "${arg_GTEST_FILTER}")
    endif()
endfunction()
