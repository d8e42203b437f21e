zyr_add_fuzzer(NAME tap_device_decode SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tap_device_decode.cpp LIBS zyr_tap)
