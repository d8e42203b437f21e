# `cmake --install` lays out an installed tree:
#   <prefix>/bin/            the programs
#   <prefix>/lib/zyr/        the capture plug-in libMultiZyR.so (and firmware/ for the tap)
#   <prefix>/share/zyr/      the cloud key's packaged default
#   <prefix>/share/applications/, <prefix>/share/icons/hicolor/scalable/apps/
# The programs that load the capture plug-in (the recorder at run time, the setup wizard
# linked) get the file capabilities cap_net_raw,cap_net_admin, so that live capture works
# without root. With capabilities the loader runs in secure mode and ignores a library
# path relative to $ORIGIN, so the wizard's path to the plug-in is made absolute for the
# prefix the tree is installed to (patchelf). Where setcap or patchelf cannot run, the
# install says so and goes on.
set(zyr_capture_programs ZyRecorder ZyRSetup)
foreach(program ZyRecorder ZyRDesktop ZyRSetup ZyRConfig)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION bin)
  endif()
endforeach()
if(TARGET MultiZyR)
  install(TARGETS MultiZyR LIBRARY DESTINATION lib/zyr)
endif()
if(TARGET ZyRSetup)
  set_target_properties(ZyRSetup PROPERTIES INSTALL_RPATH "$ORIGIN/../lib/zyr")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/config/cloud.key DESTINATION share/zyr)
file(GLOB zyr_icons ${PROJECT_SOURCE_DIR}/data/icons/*.svg)
install(FILES ${zyr_icons} DESTINATION share/icons/hicolor/scalable/apps)

# Desktop entries name their program by its installed path.
file(GLOB zyr_desktop_entries ${PROJECT_SOURCE_DIR}/data/applications/*.desktop.in)
foreach(entry ${zyr_desktop_entries})
  get_filename_component(name ${entry} NAME_WLE)
  install(CODE "
    set(ZYR_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${entry}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/${name}\" @ONLY)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/${name}\")")
endforeach()

if(TARGET ZyRSetup)
  install(CODE "
    set(setup \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/ZyRSetup\")
    find_program(ZYR_PATCHELF patchelf)
    if(ZYR_PATCHELF)
      execute_process(COMMAND \${ZYR_PATCHELF} --set-rpath \"\${CMAKE_INSTALL_PREFIX}/lib/zyr\" \"\${setup}\"
                      RESULT_VARIABLE failed)
    else()
      set(failed 1)
    endif()
    if(failed)
      message(STATUS \"ZyRSetup finds the plug-in relative to itself: with file capabilities it will not start (patchelf is not available)\")
    endif()")
endif()

foreach(program ${zyr_capture_programs})
  if(TARGET ${program})
    install(CODE "
      set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${program}\")
      find_program(ZYR_SETCAP setcap PATHS /usr/sbin /sbin)
      set(failed 1)
      if(ZYR_SETCAP)
        execute_process(COMMAND \${ZYR_SETCAP} cap_net_raw,cap_net_admin+ep \"\${file}\"
                        RESULT_VARIABLE failed ERROR_VARIABLE why OUTPUT_QUIET)
      else()
        set(why \"setcap is not available\")
      endif()
      if(failed)
        string(STRIP \"\${why}\" why)
        message(STATUS \"Capabilities not set on ${program} (\${why}): live capture needs root or 'setcap cap_net_raw,cap_net_admin+ep \${file}'\")
      else()
        message(STATUS \"Capabilities cap_net_raw,cap_net_admin set on \${file}\")
      endif()")
  endif()
endforeach()

# The machine-wide folder the users who record write to (see the script).
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallCommonFolder.cmake)
