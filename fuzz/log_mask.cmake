zyr_add_fuzzer(NAME log_mask SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/log_mask.cpp LIBS zyr_decoders)
