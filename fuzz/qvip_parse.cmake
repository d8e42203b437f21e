zyr_add_fuzzer(NAME qvip_parse SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/qvip_parse.cpp LIBS zyr_capture_core)
