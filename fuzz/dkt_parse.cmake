zyr_add_fuzzer(NAME dkt_parse SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dkt_parse.cpp LIBS zyr_decoders)
