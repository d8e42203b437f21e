zyr_add_fuzzer(NAME h248_lexer SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/h248_lexer.cpp LIBS zyr_decoders)
