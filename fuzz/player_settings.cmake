zyr_add_fuzzer(NAME player_settings SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/player_settings.cpp LIBS zyr_player_core)
