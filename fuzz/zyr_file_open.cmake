zyr_add_fuzzer(NAME zyr_file_open SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/zyr_file_open.cpp LIBS zyr_common)
