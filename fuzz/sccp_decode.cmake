zyr_add_fuzzer(NAME sccp_decode SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sccp_decode.cpp LIBS zyr_decoders)
