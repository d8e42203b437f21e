zyr_add_fuzzer(NAME editor_settings SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/editor_settings.cpp LIBS zyr_config_core)
