zyr_add_fuzzer(NAME tap_host_decode SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tap_host_decode.cpp LIBS zyr_capture_core)
