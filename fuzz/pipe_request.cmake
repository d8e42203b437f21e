zyr_add_fuzzer(NAME pipe_request SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/pipe_request.cpp LIBS zyr_player_core)
