zyr_add_fuzzer(NAME h248_message SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/h248_message.cpp LIBS zyr_decoders)
