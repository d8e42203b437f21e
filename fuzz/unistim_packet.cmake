zyr_add_fuzzer(NAME unistim_packet SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unistim_packet.cpp LIBS zyr_capture_core)
