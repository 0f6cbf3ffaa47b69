# Installing the built formats, the desktop entry and its icon.
#
# scripts/install is the way in: it builds what it installs, stages it and only then
# puts it in place. The rules below refuse to run, before copying anything, when a
# part of the install is not built.
#
#   cmake --install build --component Corvane --prefix /usr/local   (or ~/.local; DESTDIR=... for packages)
#       <prefix>/bin/corvane-corvane                   the standalone app
#       <prefix>/bin/corvane-export                    renders a lesson to WAV and MIDI files
#       <prefix>/lib/lv2/Corvane! Corvane!.lv2          the LV2 bundle
#       <prefix>/lib/vst3/Corvane! Corvane!.vst3        the VST3 bundle
#       <prefix>/share/applications/audio.dravenholt.corvanecorvane.desktop
#       <prefix>/share/icons/hicolor/256x256/apps/audio.dravenholt.corvanecorvane.png
#
#   cmake --install build --component user --prefix ~   (or: cmake --build build --target install-user)
#       one user's install without root: the plug-ins go to ~/.lv2 and ~/.vst3,
#       the folders LV2 and VST3 hosts search by default, the rest under ~/.local.
#
# Hosts search /usr/lib/lv2, /usr/local/lib/lv2 and ~/.lv2 (VST3: .../lib/vst3,
# ~/.vst3); for another prefix add its folder to LV2_PATH or to the host's list.

set(CORVANE_INSTALL_BINDIR bin CACHE STRING "Where the standalone app goes, under the install prefix")
set(CORVANE_INSTALL_LV2DIR lib/lv2 CACHE STRING "Where the LV2 bundle goes, under the install prefix")
set(CORVANE_INSTALL_VST3DIR lib/vst3 CACHE STRING "Where the VST3 bundle goes, under the install prefix")
set(CORVANE_INSTALL_DATADIR share CACHE STRING "Where the desktop entry and the icon go, under the install prefix")

# The reverse-domain bundle identifier names the desktop entry and the icon, as
# the freedesktop specifications recommend; the executable gets a shell-friendly name.
get_target_property(corvane_app_id Corvane JUCE_BUNDLE_ID)
set(corvane_executable corvane-corvane)

# What an install copies, as built: a rule that found one missing would leave half
# an install behind, so each layout checks them all first.
set(corvane_installed_files "")
if(TARGET Corvane_Standalone)
    list(APPEND corvane_installed_files "$<TARGET_FILE:Corvane_Standalone>")
    if(DEFINED CORVANE_ICON_FILE)
        list(APPEND corvane_installed_files "${CORVANE_ICON_FILE}")
    endif()
endif()
if(TARGET Corvane_LV2)
    foreach(f manifest.ttl dsp.ttl ui.ttl)
        list(APPEND corvane_installed_files "$<TARGET_FILE_DIR:Corvane_LV2>/${f}")
    endforeach()
    list(APPEND corvane_installed_files "$<TARGET_FILE:Corvane_LV2>")
endif()
if(TARGET Corvane_VST3)
    list(APPEND corvane_installed_files "$<TARGET_FILE:Corvane_VST3>")
endif()
if(TARGET corvane-export)
    list(APPEND corvane_installed_files "$<TARGET_FILE:corvane-export>")
endif()

# Everything an install needs, built in one step (scripts/install builds this).
set(corvane_install_targets Corvane_Standalone Corvane_LV2 Corvane_VST3 corvane-icon corvane-export)
set(corvane_install_depends "")
foreach(t IN LISTS corvane_install_targets)
    if(TARGET ${t})
        list(APPEND corvane_install_depends ${t})
    endif()
endforeach()
add_custom_target(corvane-installables DEPENDS ${corvane_install_depends})

# Bracketed, since the product's name has a space in it.
set(corvane_installed_files_quoted "")
foreach(f IN LISTS corvane_installed_files)
    string(APPEND corvane_installed_files_quoted " [==[${f}]==]")
endforeach()

function(corvane_install_layout component bindir lv2dir vst3dir datadir)
    set(options COMPONENT ${component})
    if(NOT component STREQUAL "Corvane")
        list(APPEND options EXCLUDE_FROM_ALL)
    endif()

    install(CODE "
        set(missing \"\")
        foreach(f IN ITEMS ${corvane_installed_files_quoted})
            if(NOT EXISTS \"\${f}\")
                string(APPEND missing \"\\n    \${f}\")
            endif()
        endforeach()
        if(missing)
            message(FATAL_ERROR \"Nothing installed: these are not built:\${missing}\\n\"
                \"scripts/install builds and installs in one step (or build first: cmake --build ${CMAKE_BINARY_DIR} --target corvane-installables).\")
        endif()
        " ${options})

    if(TARGET Corvane_Standalone)
        install(PROGRAMS "$<TARGET_FILE:Corvane_Standalone>"
            DESTINATION "${bindir}" RENAME "${corvane_executable}" ${options})

        # The entry names the installed program by its full path, known only at
        # install time (the prefix may be given then).
        set(desktop "${CMAKE_BINARY_DIR}/desktop-${component}/${corvane_app_id}.desktop")
        install(CODE "
            set(exec \"${bindir}/${corvane_executable}\")
            if(NOT IS_ABSOLUTE \"\${exec}\")
                set(exec \"\${CMAKE_INSTALL_PREFIX}/\${exec}\")
            endif()
            set(icon \"${corvane_app_id}\")
            configure_file(\"${PROJECT_SOURCE_DIR}/cmake/corvane-corvane.desktop.in\" \"${desktop}\" @ONLY)
            file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${datadir}/applications\" TYPE FILE FILES \"${desktop}\")
            " ${options})

        if(DEFINED CORVANE_ICON_FILE)
            install(FILES "${CORVANE_ICON_FILE}"
                DESTINATION "${datadir}/icons/hicolor/256x256/apps" RENAME "${corvane_app_id}.png" ${options})
        endif()
    endif()

    if(TARGET corvane-export)
        install(PROGRAMS "$<TARGET_FILE:corvane-export>" DESTINATION "${bindir}" ${options})
    endif()

    if(TARGET Corvane_LV2)
        install(DIRECTORY "$<TARGET_FILE_DIR:Corvane_LV2>" DESTINATION "${lv2dir}" USE_SOURCE_PERMISSIONS ${options})
    endif()

    if(TARGET Corvane_VST3)
        install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:Corvane_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
            DESTINATION "${vst3dir}" USE_SOURCE_PERMISSIONS ${options})
    endif()
endfunction()

corvane_install_layout(Corvane "${CORVANE_INSTALL_BINDIR}" "${CORVANE_INSTALL_LV2DIR}"
    "${CORVANE_INSTALL_VST3DIR}" "${CORVANE_INSTALL_DATADIR}")
corvane_install_layout(user .local/bin .lv2 .vst3 .local/share)

add_custom_target(install-user
    COMMAND sh -c "exec \"$0\" --install \"$1\" --component user --prefix \"$HOME\"" "${CMAKE_COMMAND}" "${CMAKE_BINARY_DIR}"
    COMMENT "Installing into ~/.lv2, ~/.vst3 and ~/.local"
    VERBATIM)

if(CORVANE_TESTS)
    add_test(NAME Install.Layout
        COMMAND "${PROJECT_SOURCE_DIR}/tests/install/check-install.sh" "${CMAKE_BINARY_DIR}")
    set_tests_properties(Install.Layout PROPERTIES TIMEOUT 120)
    add_test(NAME Install.Script
        COMMAND "${PROJECT_SOURCE_DIR}/tests/install/check-install-script.sh" "${PROJECT_SOURCE_DIR}")
    # Its build folders are configured as this one is wherever that changes what the
    # compiler is given (-Werror; the flags, which scripts/test takes from the package; the
    # framework's options, -O1 in the other releases' checks), so that the compiler cache
    # serves them instead of compiling everything twice more.
    file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/install-check-flags.cmake" @ONLY CONTENT [[
set(CMAKE_C_FLAGS "@CMAKE_C_FLAGS@" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS "@CMAKE_CXX_FLAGS@" CACHE STRING "" FORCE)
set(CORVANE_FRAMEWORK_OPTIONS "@CORVANE_FRAMEWORK_OPTIONS@" CACHE STRING "" FORCE)
]])
    set_tests_properties(Install.Script PROPERTIES TIMEOUT 900
        ENVIRONMENT "CORVANE_CMAKE_ARGS=-DCORVANE_WERROR=${CORVANE_WERROR} -C ${CMAKE_BINARY_DIR}/install-check-flags.cmake")
endif()
