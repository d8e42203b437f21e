zyr_add_fuzzer(NAME capture_file SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/capture_file.cpp LIBS zyr_capture_core)
