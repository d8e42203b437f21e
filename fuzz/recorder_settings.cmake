zyr_add_fuzzer(NAME recorder_settings SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/recorder_settings.cpp LIBS zyr_recorder_core)
