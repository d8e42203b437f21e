# Run by `cmake --install` after InstallCommonFolder.cmake, which makes the group zyr that the
# rule names: the tap's udev rule ${ZYR_UDEV_RULE} goes where udev reads it, and udev reloads
# its rules and applies them to the taps plugged in now.
# - Prefix /usr or /usr/local: <prefix>/lib/udev/rules.d, which udev reads.
# - Any other prefix: udev never reads <prefix>/lib/udev/rules.d, so root's install into the
#   real system puts the rule into /etc/udev/rules.d ($ZYR_UDEV_RULES_DIR for tests); a staged
#   install (DESTDIR) or a normal user's keeps it in the prefix and says what to do.
# udev is reloaded only by root's install into the real system, where udevadm exists
# ($ZYR_UDEVADM names the udevadm to run, for tests).
get_filename_component(zyr_rule_name "${ZYR_UDEV_RULE}" NAME)
set(zyr_rules_etc "$ENV{ZYR_UDEV_RULES_DIR}")
if(zyr_rules_etc STREQUAL "")
  set(zyr_rules_etc /etc/udev/rules.d)
endif()
set(zyr_reload "udevadm control --reload && udevadm trigger --action=add --subsystem-match=usb --attr-match=idVendor=f0ca")
# file(INSTALL) puts DESTDIR in front of the folder itself.
set(zyr_rules_prefix "${CMAKE_INSTALL_PREFIX}/lib/udev/rules.d")
execute_process(COMMAND id -u OUTPUT_VARIABLE zyr_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
set(zyr_real_system FALSE)
if("$ENV{DESTDIR}" STREQUAL "" AND zyr_uid STREQUAL "0")
  set(zyr_real_system TRUE)
endif()

if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
  set(zyr_rules_dir "${zyr_rules_prefix}")
elseif(zyr_real_system)
  set(zyr_rules_dir "${zyr_rules_etc}")
else()
  set(zyr_rules_dir "${zyr_rules_prefix}")
  message(WARNING "Tap udev rule: $ENV{DESTDIR}${zyr_rules_dir}/${zyr_rule_name}, where udev does not read it (prefix "
                  "${CMAKE_INSTALL_PREFIX}): the tap stays root's alone until, on the target system, as root: "
                  "install -m 0644 ${CMAKE_INSTALL_PREFIX}/lib/udev/rules.d/${zyr_rule_name} ${zyr_rules_etc}/ "
                  "&& ${zyr_reload}")
endif()

file(INSTALL "${ZYR_UDEV_RULE}" DESTINATION "${zyr_rules_dir}"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
if(NOT zyr_real_system)
  message(STATUS "Tap udev rule: udev not reloaded (staged, or not installing as root); as root: ${zyr_reload}")
  return()
endif()

# The rules are read again, and the taps plugged in now get the group and mode at once
# instead of at their next plug-in.
if(DEFINED ENV{ZYR_UDEVADM})
  set(ZYR_UDEVADM "$ENV{ZYR_UDEVADM}")
  if(NOT EXISTS "${ZYR_UDEVADM}")
    set(ZYR_UDEVADM ZYR_UDEVADM-NOTFOUND)
  endif()
else()
  find_program(ZYR_UDEVADM udevadm PATHS /usr/bin /bin /usr/sbin /sbin)
endif()
if(NOT ZYR_UDEVADM)
  message(WARNING "Tap udev rule: ${zyr_rules_dir}/${zyr_rule_name}, but udevadm was not found, so udev has "
                  "not read it yet: once udev runs, as root: ${zyr_reload}; or plug the tap in again")
  return()
endif()
execute_process(COMMAND ${ZYR_UDEVADM} control --reload RESULT_VARIABLE zyr_failed ERROR_VARIABLE zyr_why
                OUTPUT_QUIET)
if(NOT zyr_failed)
  foreach(zyr_product 1008 100b)
    execute_process(COMMAND ${ZYR_UDEVADM} trigger --action=add --subsystem-match=usb
                            --attr-match=idVendor=f0ca --attr-match=idProduct=${zyr_product}
                    RESULT_VARIABLE zyr_failed ERROR_VARIABLE zyr_why OUTPUT_QUIET)
    if(zyr_failed)
      break()
    endif()
  endforeach()
endif()
if(zyr_failed)
  string(STRIP "${zyr_why}" zyr_why)
  message(WARNING "Tap udev rule: ${zyr_rules_dir}/${zyr_rule_name}, but udev was not reloaded (${zyr_why}): "
                  "as root: ${zyr_reload}")
else()
  message(STATUS "Tap udev rule: ${zyr_rules_dir}/${zyr_rule_name}; udev reloaded and the taps plugged in updated")
endif()
