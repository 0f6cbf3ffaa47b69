# JUCE's LV2 and VST3 wrappers read size fields out of a saved state and believe them, and a
# host hands them whatever its session or preset file holds. Until the framework checks those
# sizes itself, the build compiles a copy of each wrapper with the project's own checks in
# place of the original: the copy lives in the build folder, the JUCE tree is never touched.
#
# The rules are cmake/juce-fixes/<FORMAT>-<what>.cmake, applied in name order. Each sets
#   fix_find       the wrapper's text the fix goes into (it must occur exactly once)
#   fix_replace    what takes its place
#   fix_first      the first JUCE version whose wrapper has the fault
#   fix_last_read  the last JUCE version whose wrapper was read
# From fix_first to fix_last_read a missing text stops the configure: the wrapper changed
# under the rule, which must be read again. In a later JUCE the rule applies where its text
# is still there and warns where it is not (the framework may have fixed it: then drop it).
#
# The file compiled for a format is the module's juce_audio_plugin_client_<FORMAT>.cpp; in
# JUCE 7.0.5 and older that file only includes the wrapper (LV2/juce_LV2_Client.cpp,
# VST3/juce_VST3_Wrapper.cpp), and then the wrapper is what is copied.
#
# -DCORVANE_JUCE_FIXES=OFF compiles the wrappers as the framework has them (the host
# validator's hostile-state cases then show what the fixes prevent).

option(CORVANE_JUCE_FIXES "Compile JUCE's LV2 and VST3 wrappers with the fixes in cmake/juce-fixes" ON)

function(corvane_patch_juce_wrapper format)
    set(interface juce_audio_plugin_client_${format})
    if(NOT TARGET ${interface})
        return()
    endif()

    file(GLOB rules "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/juce-fixes/${format}-*.cmake")
    list(SORT rules)
    if(NOT rules)
        return()
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${rules})

    if(NOT CORVANE_JUCE_FIXES)
        message(STATUS "JUCE ${format} wrapper: compiled as the framework has it (CORVANE_JUCE_FIXES=OFF)")
        return()
    endif()

    get_target_property(sources ${interface} INTERFACE_SOURCES)
    set(compiled "")
    foreach(source IN LISTS sources)
        if(source MATCHES "/juce_audio_plugin_client_${format}\\.cpp$")
            set(compiled "${source}")
        endif()
    endforeach()
    if(NOT compiled OR NOT EXISTS "${compiled}")
        message(FATAL_ERROR "JUCE ${JUCE_VERSION}: the ${format} wrapper's source is not among ${interface}'s sources (${sources}); cmake/PatchJuceWrappers.cmake must learn where it went")
    endif()

    # JUCE 7.0.5 and older: the compiled file only includes the wrapper.
    set(wrapper "${compiled}")
    file(READ "${compiled}" text)
    string(REGEX MATCHALL "(^|\n)[ \t]*#[ \t]*include[^\n]*" includes "${text}")
    list(LENGTH includes include_count)
    if(include_count EQUAL 1 AND includes MATCHES "#[ \t]*include \"([^\"]+\\.cpp)\"")
        set(included "${CMAKE_MATCH_1}")
        get_filename_component(compiled_dir "${compiled}" DIRECTORY)
        get_filename_component(wrapper "${compiled_dir}/${included}" ABSOLUTE)
        file(READ "${wrapper}" text)
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${wrapper}")

    set(applied "")
    foreach(rule IN LISTS rules)
        get_filename_component(rule_name "${rule}" NAME_WE)
        unset(fix_find)
        unset(fix_replace)
        unset(fix_first)
        unset(fix_last_read)
        include("${rule}")
        if(NOT DEFINED fix_find OR NOT DEFINED fix_replace OR NOT fix_first OR NOT fix_last_read)
            message(FATAL_ERROR "${rule}: a rule sets fix_find, fix_replace, fix_first and fix_last_read")
        endif()

        if(JUCE_VERSION VERSION_LESS fix_first)
            message(STATUS "JUCE ${format} wrapper: ${rule_name} not needed before JUCE ${fix_first}")
            continue()
        endif()

        string(FIND "${text}" "${fix_find}" first)
        string(FIND "${text}" "${fix_find}" last REVERSE)
        if(first EQUAL -1)
            if(JUCE_VERSION VERSION_GREATER fix_last_read)
                message(WARNING "JUCE ${JUCE_VERSION}: ${wrapper} no longer holds the text ${rule_name} "
                    "fixes (read up to JUCE ${fix_last_read}). If this JUCE checks that size itself, "
                    "drop ${rule}; otherwise the rule must be brought up to this version.")
                continue()
            endif()
            message(FATAL_ERROR "JUCE ${JUCE_VERSION}: ${wrapper} does not hold the text ${rule} "
                "fixes, although every JUCE from ${fix_first} to ${fix_last_read} has the fault. "
                "Read the wrapper again and bring the rule up to it.")
        endif()
        if(NOT first EQUAL last)
            message(FATAL_ERROR "JUCE ${JUCE_VERSION}: the text ${rule} fixes occurs more than once in ${wrapper}")
        endif()

        string(REPLACE "${fix_find}" "${fix_replace}" text "${text}")
        list(APPEND applied ${rule_name})
    endforeach()

    if(NOT applied)
        return()
    endif()

    string(REPLACE ";" ", " applied_text "${applied}")
    set(copy "${CMAKE_CURRENT_BINARY_DIR}/juce-fixes/juce_audio_plugin_client_${format}.cpp")
    file(WRITE "${copy}.new"
        "// Made by cmake/PatchJuceWrappers.cmake from ${wrapper} (JUCE ${JUCE_VERSION})\n"
        "// with the fixes ${applied_text}; compiled in place of ${compiled}.\n\n"
        "${text}")
    # Rewritten only when it changed, so that a configure does not recompile the wrapper.
    file(COPY_FILE "${copy}.new" "${copy}" ONLY_IF_DIFFERENT)
    file(REMOVE "${copy}.new")

    set(patched_sources "")
    foreach(source IN LISTS sources)
        if(source STREQUAL compiled)
            set(source "${copy}")
        endif()
        list(APPEND patched_sources "${source}")
    endforeach()
    set_property(TARGET ${interface} PROPERTY INTERFACE_SOURCES ${patched_sources})
    # The wrapper's own includes that are relative to its folder ("../utility/...").
    get_filename_component(wrapper_dir "${wrapper}" DIRECTORY)
    set_source_files_properties("${copy}" PROPERTIES INCLUDE_DIRECTORIES "${wrapper_dir}")

    message(STATUS "JUCE ${format} wrapper: compiled from a copy with ${applied_text} (${copy})")
endfunction()

# Only the formats this build makes: a rule for another format must not stop it.
foreach(corvane_format IN ITEMS LV2 VST3)
    if(corvane_format IN_LIST CORVANE_FORMATS)
        corvane_patch_juce_wrapper(${corvane_format})
    endif()
endforeach()
