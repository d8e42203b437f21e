zyr_add_fuzzer(NAME legacy_record_header SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/legacy_record_header.cpp LIBS zyr_common)
