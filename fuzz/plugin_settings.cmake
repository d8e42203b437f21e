zyr_add_fuzzer(NAME plugin_settings SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/plugin_settings.cpp LIBS zyr_capture_core)
