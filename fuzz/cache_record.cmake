zyr_add_fuzzer(NAME cache_record SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cache_record.cpp LIBS zyr_player_core)
