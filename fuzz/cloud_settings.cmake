zyr_add_fuzzer(NAME cloud_settings SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cloud_settings.cpp LIBS zyr_config_core)
