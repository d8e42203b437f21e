zyr_add_fuzzer(NAME sip_decode SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sip_decode.cpp LIBS zyr_decoders)
