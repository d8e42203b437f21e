# Test helpers shared by every folder.
#   zyr_add_test(NAME <exe> SOURCES <files...> LIBS <libs...> [LABELS <labels...>]
#                [ROOT_CASES <regex>] [USERNS_CASES <regex>] [NAMES_CASES <regex>]
#                [ENV_CHANGE <VAR=op:value>]
#                [RESOURCE_LOCK <name>] [LONG_CASES <regex>])
# builds a GoogleTest program and registers its cases with CTest; ENV_CHANGE is one
# ENVIRONMENT_MODIFICATION entry for every case (e.g. FOO=set:...); RESOURCE_LOCK keeps CTest
# from running two of the cases labelled root that name the same lock at once (cases that
# take turns on something of the machine's then wait for no turn within their time-out);
# LONG_CASES names the cases that take tens of seconds: CTest starts them first, so that a run
# with no timings of an earlier one (a fresh build) does not end on one of them alone.
# Sanitizer builds add
# the leak suppressions of tests/support/lsan.supp to every case.
# Labels in use: "ui" (needs Qt offscreen), "root" (needs root: CAP_NET_RAW, namespaces,
# other users, the machine's group; such a case skips and says why without root), "userns"
# (needs root or a user namespace of its own, for a mount namespace: it runs as an ordinary
# account where the machine lets one make a user namespace, and skips and says why where it
# does not: in a chroot, under a container's seccomp profile, kernel.unprivileged_userns_clone=0,
# AppArmor's rule), "names" (needs the machine to resolve a host name, "localhost": a bare tree
# without /etc/hosts resolves none, and there such a case skips both ways), "tools"
# (needs tshark/ffmpeg/sox and friends), "slow"; "input" and "fuzz" are given here (see
# ZYR_INPUT_TESTS) and by fuzz/. LABELS root marks every case of the program, ROOT_CASES
# (USERNS_CASES, NAMES_CASES) the cases whose whole CTest names ("Suite.Case",
# "Prefix/Suite.Case/Param") the regex matches.
# .ci/cases.py holds the labels to what the cases do: as an ordinary account each case labelled
# root must skip and every other case but those labelled userns must run; as root each case
# labelled root, and each that skipped without root, must run, but a case labelled names where
# the machine resolves no "localhost".
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

# The tests' generators and reference models run on the system's python3, which
# scripts/install-deps.sh installs with the modules they import. The "python3" first on PATH
# may be another: a version manager's shim takes seconds to start where the interpreter takes
# milliseconds, and some cases start it dozens of times. The test programs find it first on
# their PATH (they start it by name), the Python tests are run by it.
find_program(ZYR_DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(ZYR_TEST_PATH "")
if(ZYR_DEBIAN_PYTHON)
  if(NOT DEFINED Python3_EXECUTABLE)
    set(Python3_EXECUTABLE ${ZYR_DEBIAN_PYTHON})
  endif()
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/test-bin)
  file(CREATE_LINK ${ZYR_DEBIAN_PYTHON} ${PROJECT_BINARY_DIR}/test-bin/python3 SYMBOLIC)
  set(ZYR_TEST_PATH "PATH=path_list_prepend:${PROJECT_BINARY_DIR}/test-bin")
endif()

# The test programs of the code that reads outside input (packets, captures, recordings,
# settings, key and registry files, pipe requests). With the fuzz targets' corpora they are
# the sanitizer stage of scripts/test.sh: the target zyr_input_checks builds them, and
# their cases carry the label "input". Every test runs in the plain build.
set(ZYR_INPUT_TESTS platform_tests common_tests capture_tests zyr_tap_tests zyr_decoders_tests player_tests
    config_tests)
add_custom_target(zyr_input_checks)
# scripts/test.sh builds and runs them in its sanitizer stage only; its plain build leaves
# them out (they were a third of its build and of its test time).
option(ZYR_PLAIN_INPUT_TESTS "Build and run the input tests and fuzz corpora without sanitizers too" ON)
set(ZYR_INPUT_TESTS_HERE ON)
if(ZYR_SANITIZE STREQUAL "none" AND NOT ZYR_PLAIN_INPUT_TESTS)
  set(ZYR_INPUT_TESTS_HERE OFF)
endif()

# One suppression file for every sanitizer run; see the file for what it names and why.
set(ZYR_LSAN_SUPPRESSIONS "${PROJECT_SOURCE_DIR}/tests/support/lsan.supp")
set(ZYR_SANITIZER_ENV "")
if(ZYR_SANITIZE STREQUAL "address")
  set(ZYR_SANITIZER_ENV "LSAN_OPTIONS=set:suppressions=${ZYR_LSAN_SUPPRESSIONS}")
  # The codec libraries' load-time tables (see the suppression file) stay reachable when
  # the capture plug-in is unloaded: every program keeps the two libraries loaded.
  find_library(ZYR_GOMP_LIBRARY NAMES libgomp.so.1 gomp)
  find_library(ZYR_PIXMAN_LIBRARY NAMES libpixman-1.so.0 pixman-1)
  if(ZYR_GOMP_LIBRARY AND ZYR_PIXMAN_LIBRARY)
    add_link_options("LINKER:--push-state,--no-as-needed,${ZYR_GOMP_LIBRARY},${ZYR_PIXMAN_LIBRARY},--pop-state")
  endif()
endif()

# Test programs, fuzz targets and benchmarks are linked by lld where it is installed
# (scripts/install-deps.sh does): it takes a third of the time of the default linker on them
# (a fuzz target of the sanitizer build: a fifth). The programs users get keep the default one.
find_program(ZYR_LLD ld.lld)
set(ZYR_TEST_LINK_OPTIONS "")
if(ZYR_LLD)
  set(ZYR_TEST_LINK_OPTIONS -fuse-ld=lld)
endif()

# The cases' own code, in the sanitizer build: AddressSanitizer whole, and of UBSan the checks
# of arithmetic and values (overflow, shifts, division, bounds, bool and enum loads), which
# also hold the product's inline code that a case's file instantiates. The checks on every
# pointer use (null, alignment, object size, pointer overflow, non-null arguments) are left to
# the libraries, where the code under test is, and to ASan: on GoogleTest's expansions they
# took a quarter of the stage's compile time, and their source-location records gave a test
# program tens of megabytes of data (`capture_tests`: 36 of its 59), which every case's process
# relocated at its start and the leak check scanned at its end.
# Linked at a fixed address there: a position-independent one relocated millions of pointers
# of its sanitizer records at each case's start, a fifth of what a case that tests little took.
set(ZYR_TEST_SANITIZE_OPTIONS "")
if(ZYR_SANITIZE STREQUAL "address")
  set(ZYR_TEST_SANITIZE_OPTIONS
      -fno-sanitize=null,alignment,object-size,pointer-overflow,nonnull-attribute,returns-nonnull-attribute)
  list(APPEND ZYR_TEST_LINK_OPTIONS -no-pie)
endif()

# CTest runs the cases of highest COST first where it has no timings of its own yet.
set(ZYR_LONG_CASE_COST 1000)

function(zyr_add_test)
  cmake_parse_arguments(T "" "NAME;ENV_CHANGE;ROOT_CASES;USERNS_CASES;NAMES_CASES;RESOURCE_LOCK;LONG_CASES" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  set_property(GLOBAL APPEND PROPERTY ZYR_TEST_PROGRAMS ${T_NAME})
  if(ZYR_UNITY_BUILD AND ZYR_UNITY_PROGRAMS_ALONE)
    set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD OFF)
  elseif(ZYR_UNITY_TEST_PROGRAMS AND NOT ZYR_UNITY_BUILD)
    set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # As in a batched build (see CMakeLists.txt): a fixture in a file's anonymous namespace.
    target_compile_options(${T_NAME} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  # The cases' own code is built with -Og, which takes a fifth to two fifths less time than -O1
  # (itself half of -O2's) on GoogleTest's and Qt's expansions, and less than -O0; the code
  # under test is in the libraries, which keep the build's level.
  target_compile_options(${T_NAME} PRIVATE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-Og>
                         ${ZYR_TEST_SANITIZE_OPTIONS})
  target_link_options(${T_NAME} PRIVATE ${ZYR_TEST_LINK_OPTIONS})
  if(T_NAME IN_LIST ZYR_INPUT_TESTS)
    list(APPEND T_LABELS input)
    add_dependencies(zyr_input_checks ${T_NAME})
  endif()
  set(T_ENV_CHANGE ${T_ENV_CHANGE} ${ZYR_SANITIZER_ENV} ${ZYR_TEST_PATH})
  list(REMOVE_DUPLICATES T_ENV_CHANGE)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} zyr_test_main GTest::gtest GTest::gmock)
  target_compile_definitions(${T_NAME} PRIVATE
    ZYR_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZYR_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(T_NAME IN_LIST ZYR_INPUT_TESTS AND NOT ZYR_INPUT_TESTS_HERE)
    # Defined, so that the callers' settings for it still apply and it can be built by name,
    # but neither built with the rest nor run.
    set_target_properties(${T_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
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
  set(root_lock "")
  if(T_RESOURCE_LOCK)
    set(root_lock " RESOURCE_LOCK [==[${T_RESOURCE_LOCK}]==]")
  endif()
  if("root" IN_LIST T_LABELS)
    string(APPEND after "${root_lock}")
  endif()
  set(per_case "")
  foreach(label root userns names)
    string(TOUPPER ${label} kind)
    if(T_${kind}_CASES)
      set(case_labels ${T_LABELS} ${label})
      set(lock "")
      if(label STREQUAL "root")
        set(lock "${root_lock}")
      endif()
      string(APPEND per_case "  foreach(zyr_case IN LISTS ${T_NAME}_TESTS)\n"
             "    if(zyr_case MATCHES [==[${T_${kind}_CASES}]==])\n"
             "      set_tests_properties(\${zyr_case} PROPERTIES LABELS [==[${case_labels}]==]${lock})\n"
             "    endif()\n  endforeach()\n")
    endif()
  endforeach()
  if(T_LONG_CASES)
    string(APPEND per_case "  foreach(zyr_case IN LISTS ${T_NAME}_TESTS)\n"
           "    if(zyr_case MATCHES [==[${T_LONG_CASES}]==])\n"
           "      set_tests_properties(\${zyr_case} PROPERTIES COST ${ZYR_LONG_CASE_COST})\n"
           "    endif()\n  endforeach()\n")
  endif()
  if(after OR per_case)
    if(after)
      set(after "  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES${after})\n")
    endif()
    set(file "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_properties.cmake")
    file(CONFIGURE OUTPUT "${file}" @ONLY CONTENT "if(${T_NAME}_TESTS)\n${after}${per_case}endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
  endif()
endfunction()

# Kept for the callers that name it: the sanitizer environment every test gets anyway.
set(ZYR_LSAN_UNLOADED_PLUGIN "${ZYR_SANITIZER_ENV}")
