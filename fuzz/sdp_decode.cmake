zyr_add_fuzzer(NAME sdp_decode SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sdp_decode.cpp LIBS zyr_decoders)
