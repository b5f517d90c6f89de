# JUCE's VST3 wrapper reads a project's state chunk before the processor sees it;
# scripts/juce-vst3-state.patch guards that reading. scripts/fetch-juce.sh applies
# the patch to the tree it unpacks. A tree given with QUORVANE_JUCE_DIR is never
# changed: when it lacks the guard, the wrapper's one source file is patched into
# the build folder and compiled in its place. When the patch does not apply to that
# tree, the build says so and goes on without the guard. QUORVANE_VST3_STATE_GUARD
# in the cache tells which: "tree", "copy" or "none".
function(quorvane_guard_vst3_wrapper)
    set(patch_file "${PROJECT_SOURCE_DIR}/scripts/juce-vst3-state.patch")
    set(wrapper "${QUORVANE_JUCE_DIR}/modules/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
    set(guarded "${CMAKE_BINARY_DIR}/juce-guarded/juce_audio_plugin_client_VST3.cpp")
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${wrapper}" "${patch_file}")

    file(STRINGS "${wrapper}" guard_lines REGEX "isJucePrivateStateShape")

    if (guard_lines)
        set(QUORVANE_VST3_STATE_GUARD "tree" CACHE INTERNAL "Where the VST3 wrapper's state guard comes from")
        return()
    endif()

    find_program(QUORVANE_PATCH_PROGRAM patch REQUIRED)
    file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/juce-guarded")
    # Patched beside the copy, which is replaced only when its content changes: a new
    # date alone would recompile the wrapper and relink the module after every configure.
    set(patched "${guarded}.new")
    file(REMOVE "${patched}")
    execute_process(
        COMMAND "${QUORVANE_PATCH_PROGRAM}" --batch --silent --reject-file=- -o "${patched}" "${wrapper}" "${patch_file}"
        RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)

    if (failed)
        file(REMOVE "${patched}" "${guarded}")
        message(WARNING
            "The JUCE tree in ${QUORVANE_JUCE_DIR} lacks the guard of scripts/juce-vst3-state.patch, "
            "and the patch does not apply to its VST3 wrapper. The plug-in built from this tree does NOT "
            "guard the host against a broken or hostile state chunk in a project file.")
        set(QUORVANE_VST3_STATE_GUARD "none" CACHE INTERNAL "Where the VST3 wrapper's state guard comes from")
        return()
    endif()

    file(COPY_FILE "${patched}" "${guarded}" ONLY_IF_DIFFERENT)
    file(REMOVE "${patched}")

    get_target_property(sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
    list(TRANSFORM sources REPLACE ".*/juce_audio_plugin_client_VST3\\.cpp$" "${guarded}")
    set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${sources}")
    message(STATUS "JUCE's VST3 wrapper: guarded copy in ${guarded}")
    set(QUORVANE_VST3_STATE_GUARD "copy" CACHE INTERNAL "Where the VST3 wrapper's state guard comes from")
endfunction()
