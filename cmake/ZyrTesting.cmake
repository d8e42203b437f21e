# Test helpers shared by every folder.
#   zyr_add_test(NAME <exe> SOURCES <files...> LIBS <libs...> [LABELS <labels...>])
# builds a GoogleTest program and registers its cases with CTest.
# Labels in use: "ui" (needs Qt offscreen), "root" (needs CAP_NET_RAW or namespaces),
# "tools" (needs tshark/ffmpeg/sox and friends), "slow".
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

function(zyr_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} zyr_test_main GTest::gtest GTest::gmock)
  target_compile_definitions(${T_NAME} PRIVATE
    ZYR_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZYR_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Nothing a test does may touch the real user's or machine's folders: the test main points
  # every folder into this tree (one variable, since gtest_discover_tests splits lists).
  set(props ENVIRONMENT "ZYR_TEST_HOME=${PROJECT_BINARY_DIR}/test-home")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
