# Run by `cmake --install` after InstallCommonFolder.cmake (which makes the group zyr):
# - the capture helper <prefix>/lib/zyr/zyr-capture becomes root:zyr 0750 with the file
#   capabilities cap_net_raw,cap_net_admin, so members of zyr capture without root and
#   nobody else can run it (the owner and mode come first: a change of owner takes file
#   capabilities off);
# - the cloud key: the packaged default and the site's key <common>/Quorvane/Configuration/
#   cloud.key (made from the default when missing) are root:zyr 0640, so the members' editor
#   and recorder read it and nobody else does.
# Only an install by root into the real system does this; otherwise it says what to do.
set(zyr_helper "${ZYR_INSTALLED_HELPER}")
set(zyr_common "$ENV{ZYR_COMMON_APPDATA}")
if(zyr_common STREQUAL "")
  set(zyr_common /var/lib)
endif()
set(zyr_site_key "${zyr_common}/Quorvane/Configuration/cloud.key")
# What to do by hand, on the installed path (a staged install's note names the path the
# target system has, not the one below DESTDIR).
set(zyr_target "${ZYR_TARGET_HELPER}")
if(zyr_target STREQUAL "")
  set(zyr_target "${zyr_helper}")
endif()
set(zyr_how "as root: chown root:zyr ${zyr_target} && chmod 0750 ${zyr_target} && setcap cap_net_raw,cap_net_admin+ep ${zyr_target}")
if(NOT EXISTS "${zyr_helper}")
  return() # not built; the install said so
endif()
execute_process(COMMAND id -u OUTPUT_VARIABLE zyr_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  message(STATUS "Capture helper not set up (staged install into DESTDIR); on the target system, ${zyr_how}")
  return()
endif()
if(NOT zyr_uid STREQUAL "0")
  message(STATUS "Capture helper not set up (not installing as root): live capture needs it; ${zyr_how}")
  return()
endif()
execute_process(COMMAND getent group zyr RESULT_VARIABLE zyr_missing OUTPUT_QUIET ERROR_QUIET)
if(zyr_missing)
  message(WARNING "Capture helper not set up (no group zyr); ${zyr_how}")
  return()
endif()

execute_process(COMMAND chown root:zyr "${zyr_helper}" RESULT_VARIABLE zyr_failed)
if(NOT zyr_failed)
  execute_process(COMMAND chmod 0750 "${zyr_helper}" RESULT_VARIABLE zyr_failed)
endif()
if(zyr_failed)
  message(WARNING "Could not give ${zyr_helper} to root:zyr mode 0750: it gets no capabilities; ${zyr_how}")
else()
  find_program(ZYR_SETCAP setcap PATHS /usr/sbin /sbin)
  set(zyr_failed 1)
  if(ZYR_SETCAP)
    execute_process(COMMAND ${ZYR_SETCAP} cap_net_raw,cap_net_admin+ep "${zyr_helper}"
                    RESULT_VARIABLE zyr_failed ERROR_VARIABLE zyr_why OUTPUT_QUIET)
  else()
    set(zyr_why "setcap is not available")
  endif()
  if(zyr_failed)
    string(STRIP "${zyr_why}" zyr_why)
    message(WARNING "Capabilities not set on ${zyr_helper} (${zyr_why}): live capture needs them; ${zyr_how}")
  else()
    message(STATUS "Capture helper: ${zyr_helper} (root:zyr 0750, cap_net_raw,cap_net_admin): members of zyr capture without root")
  endif()
endif()

# The cloud key. The folder is the group's to write, so nothing here follows a link: an
# existing key is left as it is, a missing one is made by install(1), which creates a new file.
if(EXISTS "${ZYR_INSTALLED_CLOUD_KEY}" AND NOT IS_SYMLINK "${ZYR_INSTALLED_CLOUD_KEY}")
  execute_process(COMMAND chown root:zyr "${ZYR_INSTALLED_CLOUD_KEY}")
endif()
get_filename_component(zyr_configuration "${zyr_site_key}" DIRECTORY)
if(IS_SYMLINK "${zyr_site_key}" OR IS_SYMLINK "${zyr_configuration}" OR NOT IS_DIRECTORY "${zyr_configuration}")
  message(WARNING "Cloud key ${zyr_site_key} not set up: its folder is missing or a link")
elseif(EXISTS "${zyr_site_key}")
  message(STATUS "Cloud key ${zyr_site_key} kept as it is: members of zyr need to read it (root:zyr 0640)")
elseif(EXISTS "${ZYR_INSTALLED_CLOUD_KEY}")
  execute_process(COMMAND install -m 0640 -o root -g zyr -T "${ZYR_INSTALLED_CLOUD_KEY}" "${zyr_site_key}"
                  RESULT_VARIABLE zyr_failed)
  if(zyr_failed)
    message(WARNING "Cloud key ${zyr_site_key} not made from ${ZYR_INSTALLED_CLOUD_KEY}")
  else()
    message(STATUS "Cloud key: ${zyr_site_key} (root:zyr 0640, the packaged default: put a site's own key there)")
  endif()
endif()
