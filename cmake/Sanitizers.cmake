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
