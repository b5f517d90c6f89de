# The editor's sources and the artwork it embeds join the shared code here.
target_sources(QuorvaneSession PRIVATE
    editor/Typefaces.cpp
    editor/QuorvaneLook.cpp
    editor/QuorvaneEditor.cpp)

# The two typefaces come from Debian's fonts-manrope at build time and are not
# committed; their copies are named so that the resources get the names the code uses.
set(QUORVANE_FONT_DIR "/usr/share/fonts/truetype/manrope" CACHE PATH
    "Folder holding Manrope-Regular.ttf and Manrope-SemiBold.ttf")
set(quorvane_embedded_fonts)

foreach(pair IN ITEMS "Manrope-Regular.ttf|Lufga-Regular.ttf" "Manrope-SemiBold.ttf|Lufga-SemiBold.ttf")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 source_name)
    list(GET pair 1 resource_name)

    if (NOT EXISTS "${QUORVANE_FONT_DIR}/${source_name}")
        message(FATAL_ERROR "${QUORVANE_FONT_DIR}/${source_name} is missing: install Debian's fonts-manrope")
    endif()

    configure_file("${QUORVANE_FONT_DIR}/${source_name}"
                   "${CMAKE_CURRENT_BINARY_DIR}/resources/${resource_name}" COPYONLY)
    list(APPEND quorvane_embedded_fonts "${CMAKE_CURRENT_BINARY_DIR}/resources/${resource_name}")
endforeach()

juce_add_binary_data(QuorvaneBinaryData
    NAMESPACE BinaryData
    SOURCES
        ${quorvane_embedded_fonts}
        "${CMAKE_CURRENT_SOURCE_DIR}/resources/quorvane-icon.svg")

set_target_properties(QuorvaneBinaryData PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

target_link_libraries(QuorvaneSession PRIVATE QuorvaneBinaryData)
