# Run by `cmake --install`: the machine-wide folder <common>/Quorvane (common application
# data: $ZYR_COMMON_APPDATA, else /var/lib) holds the global settings, the plug-in's
# settings, the key store and the logs, which the recorder, the wizard and the
# configuration editor write as the user who runs them. As capture tools do with a group
# for their capture helper, the folders belong to root and the system group `zyr`, mode
# 2770 (setgid, so what users make inside keeps the group), and users who record are
# added to that group; nothing is open to every user.
# Only an install by root into the real system does this: a staged install (DESTDIR) or a
# normal user's install into a prefix says so and goes on.
set(zyr_common "$ENV{ZYR_COMMON_APPDATA}")
if(zyr_common STREQUAL "")
  set(zyr_common /var/lib)
endif()
set(zyr_folder "${zyr_common}/Quorvane")
set(zyr_how "as root: groupadd --system zyr, then make ${zyr_folder} and its Configuration, Log, Registry and 'Zy Recorder/Log' root:zyr mode 2770")
execute_process(COMMAND id -u OUTPUT_VARIABLE zyr_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  message(STATUS "Machine-wide folder not set up (staged install into DESTDIR); on the target system, ${zyr_how}")
  return()
endif()
if(NOT zyr_uid STREQUAL "0")
  message(STATUS "Machine-wide folder not set up (not installing as root); ${zyr_how}")
  return()
endif()

# Two installs at once may both find the group missing: the one whose groupadd fails
# finds it made by the other.
execute_process(COMMAND getent group zyr RESULT_VARIABLE zyr_missing OUTPUT_QUIET ERROR_QUIET)
if(zyr_missing)
  find_program(ZYR_GROUPADD groupadd PATHS /usr/sbin /sbin)
  if(ZYR_GROUPADD)
    execute_process(COMMAND ${ZYR_GROUPADD} --system zyr ERROR_VARIABLE zyr_why OUTPUT_QUIET)
  else()
    set(zyr_why "groupadd is not available")
  endif()
  execute_process(COMMAND getent group zyr RESULT_VARIABLE zyr_missing OUTPUT_QUIET ERROR_QUIET)
  if(zyr_missing)
    string(STRIP "${zyr_why}" zyr_why)
    message(WARNING "Group zyr not made (${zyr_why}): machine-wide folder ${zyr_folder} not set up; ${zyr_how}")
    return()
  endif()
  message(STATUS "Made the system group zyr: add users who record with 'usermod -aG zyr <user>'")
endif()

if(NOT IS_DIRECTORY "${zyr_common}")
  file(MAKE_DIRECTORY "${zyr_common}")
endif()
# Parents come before their children. A group member may have put a link where a folder
# belongs; following it would hand the group whatever it points at, so a link, and all
# below it, is left as it is.
set(zyr_left "")
foreach(zyr_dir "${zyr_folder}" "${zyr_folder}/Configuration" "${zyr_folder}/Log" "${zyr_folder}/Registry"
                "${zyr_folder}/Zy Recorder" "${zyr_folder}/Zy Recorder/Log")
  get_filename_component(zyr_parent "${zyr_dir}" DIRECTORY)
  list(FIND zyr_left "${zyr_parent}" zyr_below_left)
  if(zyr_below_left GREATER -1 OR IS_SYMLINK "${zyr_dir}"
     OR (EXISTS "${zyr_dir}" AND NOT IS_DIRECTORY "${zyr_dir}"))
    message(WARNING "${zyr_dir} is not a folder of its own: left as it is")
    list(APPEND zyr_left "${zyr_dir}")
    continue()
  endif()
  file(MAKE_DIRECTORY "${zyr_dir}")
  execute_process(COMMAND chown -h root:zyr "${zyr_dir}" RESULT_VARIABLE zyr_failed)
  if(NOT zyr_failed)
    execute_process(COMMAND chmod 2770 "${zyr_dir}" RESULT_VARIABLE zyr_failed)
  endif()
  if(zyr_failed)
    message(WARNING "Could not give ${zyr_dir} to root:zyr mode 2770")
  else()
    message(STATUS "Machine-wide folder: ${zyr_dir} (root:zyr 2770)")
  endif()
endforeach()
