zyr_add_fuzzer(NAME registry_key SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/registry_key.cpp LIBS zyr_platform)
