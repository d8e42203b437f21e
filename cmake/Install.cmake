# `cmake --install` lays out an installed tree:
#   <prefix>/bin/            the programs
#   <prefix>/lib/zyr/        the capture plug-in libMultiZyR.so, the capture helper zyr-capture
#                            (and firmware/ for the tap)
#   <prefix>/share/zyr/      the cloud key's packaged default
#   <prefix>/share/applications/, <prefix>/share/icons/hicolor/scalable/apps/
#   the tap's udev rule: <prefix>/lib/udev/rules.d for /usr and /usr/local, else
#                            /etc/udev/rules.d (see cmake/InstallUdevRule.cmake)
# What the build made is installed; a program that was not built is named, with the target
# that builds it, and the rest goes on.
# No program that links Qt holds a capability: Qt loads plug-ins and styles that the user's
# environment names. Live capture goes through the capture helper, a small program of our
# own that alone gets cap_net_raw,cap_net_admin and only the group zyr may run (root:zyr
# 0750; see cmake/InstallCaptureHelper.cmake, run after the group is made).
set(zyr_programs ZyRecorder ZyRDesktop ZyRSetup ZyRConfig)

# Installs the target's file when the build made it; otherwise says which target to build.
function(zyr_install_built target kind destination)
  if(NOT TARGET ${target})
    return()
  endif()
  install(CODE "
    if(NOT EXISTS \"$<TARGET_FILE:${target}>\")
      message(STATUS \"Not installed: ${target} was not built (cmake --build \\\"${PROJECT_BINARY_DIR}\\\" --target ${target})\")
    endif()")
  install(TARGETS ${target} ${kind} DESTINATION ${destination} OPTIONAL)
endfunction()

foreach(program ${zyr_programs})
  zyr_install_built(${program} RUNTIME bin)
endforeach()
zyr_install_built(MultiZyR LIBRARY lib/zyr)
zyr_install_built(zyr-capture RUNTIME lib/zyr)
if(TARGET ZyRSetup)
  set_target_properties(ZyRSetup PROPERTIES INSTALL_RPATH "$ORIGIN/../lib/zyr")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/config/cloud.key DESTINATION share/zyr
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
# Each program's icon and desktop entry (data/icons/<name>.svg,
# data/applications/<name>.desktop.in, <name> the program's name in lower case) go with the
# program: a launcher of a program that was not built would start nothing. Desktop entries
# name their program by its installed path.
foreach(program ${zyr_programs})
  if(NOT TARGET ${program})
    continue()
  endif()
  string(TOLOWER ${program} name)
  set(icon ${PROJECT_SOURCE_DIR}/data/icons/${name}.svg)
  set(entry ${PROJECT_SOURCE_DIR}/data/applications/${name}.desktop.in)
  install(CODE "
    if(EXISTS \"$<TARGET_FILE:${program}>\")
      file(INSTALL \"${icon}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/icons/hicolor/scalable/apps\")
      set(ZYR_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
      configure_file(\"${entry}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/${name}.desktop\" @ONLY)
      message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/${name}.desktop\")
    endif()")
endforeach()

# An earlier install gave the recorder and the wizard capabilities; a file that is up to date
# is not rewritten, so they are taken off explicitly.
foreach(program ${zyr_programs})
  if(TARGET ${program})
    install(CODE "
      set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${program}\")
      find_program(ZYR_GETCAP getcap PATHS /usr/sbin /sbin)
      find_program(ZYR_SETCAP setcap PATHS /usr/sbin /sbin)
      if(EXISTS \"\${file}\" AND ZYR_GETCAP AND ZYR_SETCAP)
        execute_process(COMMAND \${ZYR_GETCAP} \"\${file}\" OUTPUT_VARIABLE caps ERROR_QUIET)
        if(NOT caps STREQUAL \"\")
          execute_process(COMMAND \${ZYR_SETCAP} -r \"\${file}\" RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
          if(failed)
            message(WARNING \"\${file} still holds capabilities: remove them with 'setcap -r \${file}'\")
          else()
            message(STATUS \"Capabilities taken off \${file}\")
          endif()
        endif()
      endif()")
  endif()
endforeach()

# The machine-wide folder the users who record write to and the group zyr (see the script),
# then the capture helper's owner, mode and capabilities, which need that group.
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallCommonFolder.cmake)
# The helper as the install writes it (below DESTDIR) and as the target system has it.
install(CODE "set(ZYR_INSTALLED_HELPER \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/zyr/zyr-capture\")
              set(ZYR_TARGET_HELPER \"\${CMAKE_INSTALL_PREFIX}/lib/zyr/zyr-capture\")
              set(ZYR_INSTALLED_CLOUD_KEY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/zyr/cloud.key\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallCaptureHelper.cmake)
# The tap's udev rule gives the tap to the group zyr, so it comes after the group too.
install(CODE "set(ZYR_UDEV_RULE \"${PROJECT_SOURCE_DIR}/tapdevice/host/udev/60-zyr-tap.rules\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallUdevRule.cmake)

# The installed tree as users in and outside the group zyr meet it (label "root": it makes
# users, the group and a network namespace, and skips without root). The probes it runs as
# those users drive the capture wrapper and the editor's sheet without windows.
if(TARGET zyr_capture_core AND TARGET zyr_config_core AND TARGET ZyRecorder AND TARGET ZyRDesktop
   AND TARGET ZyRConfig AND TARGET ZyRSetup)
  add_executable(zyr-live-probe ${PROJECT_SOURCE_DIR}/cmake/tests/LiveCaptureProbe.cpp)
  target_link_libraries(zyr-live-probe PRIVATE zyr_capture_core)
  add_executable(zyr-editor-probe ${PROJECT_SOURCE_DIR}/cmake/tests/EditorSaveProbe.cpp)
  target_link_libraries(zyr-editor-probe PRIVATE zyr_config_core)
  zyr_add_test(NAME installed_tree_tests SOURCES ${PROJECT_SOURCE_DIR}/cmake/tests/InstalledTreeTest.cpp
               LIBS zyr_platform zyr_test_support LABELS root slow
               RESOURCE_LOCK zyr_machine_group)
  target_compile_definitions(installed_tree_tests PRIVATE CMAKE_COMMAND="${CMAKE_COMMAND}"
                             ZYR_LIVE_PROBE="$<TARGET_FILE:zyr-live-probe>"
                             ZYR_EDITOR_PROBE="$<TARGET_FILE:zyr-editor-probe>")
  add_dependencies(installed_tree_tests zyr-live-probe zyr-editor-probe ZyRecorder ZyRDesktop ZyRConfig ZyRSetup
                   MultiZyR zyr-capture)
endif()

# The install rules themselves, on a tree configured afresh and never built.
zyr_add_test(NAME install_rules_tests SOURCES ${PROJECT_SOURCE_DIR}/cmake/tests/InstallRulesTest.cpp
             LIBS zyr_test_support LABELS slow ROOT_CASES "/Root"
             RESOURCE_LOCK zyr_machine_group)
target_compile_definitions(install_rules_tests PRIVATE CMAKE_COMMAND="${CMAKE_COMMAND}")
