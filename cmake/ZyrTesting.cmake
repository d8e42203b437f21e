# Test helpers shared by every folder.
#   zyr_add_test(NAME <exe> SOURCES <files...> LIBS <libs...> [LABELS <labels...>]
#                [ENV_CHANGE <VAR=op:value>])
# builds a GoogleTest program and registers its cases with CTest; ENV_CHANGE is one
# ENVIRONMENT_MODIFICATION entry for every case (e.g. LSAN_OPTIONS=set:...).
# Labels in use: "ui" (needs Qt offscreen), "root" (needs CAP_NET_RAW or namespaces),
# "tools" (needs tshark/ffmpeg/sox and friends), "slow".
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

function(zyr_add_test)
  cmake_parse_arguments(T "" "NAME;ENV_CHANGE" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} zyr_test_main GTest::gtest GTest::gmock)
  target_compile_definitions(${T_NAME} PRIVATE
    ZYR_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZYR_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Nothing a test does may touch the real user's or machine's folders: the test main points
  # every folder into this tree (one variable, since gtest_discover_tests splits lists).
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "ZYR_TEST_HOME=${PROJECT_BINARY_DIR}/test-home")
  # Lists (two labels) lose their shape on the way through gtest_discover_tests, so the
  # other properties are set by a file that CTest reads after the discovered cases.
  set(after "")
  if(T_LABELS)
    string(APPEND after " LABELS [==[${T_LABELS}]==]")
  endif()
  if(T_ENV_CHANGE)
    string(APPEND after " ENVIRONMENT_MODIFICATION [==[${T_ENV_CHANGE}]==]")
  endif()
  if(after)
    set(file "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_properties.cmake")
    file(CONFIGURE OUTPUT "${file}" @ONLY CONTENT
         "if(${T_NAME}_TESTS)\n  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES${after})\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
  endif()
endfunction()

# For tests of programs that load the capture plug-in at run time and unload it before
# they exit (ZyRecorder, the wizard): what LeakSanitizer cannot name there, and why, is
# in the suppression file.
set(ZYR_LSAN_UNLOADED_PLUGIN "")
if(ZYR_SANITIZE STREQUAL "address")
  set(ZYR_LSAN_UNLOADED_PLUGIN
      "LSAN_OPTIONS=set:suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan-unloaded-plugin.supp:fast_unwind_on_malloc=0")
endif()
