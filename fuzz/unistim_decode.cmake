zyr_add_fuzzer(NAME unistim_decode SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unistim_decode.cpp LIBS zyr_capture_core)
