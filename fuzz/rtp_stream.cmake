zyr_add_fuzzer(NAME rtp_stream SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rtp_stream.cpp LIBS zyr_capture_core)
