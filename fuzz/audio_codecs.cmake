zyr_add_fuzzer(NAME audio_codecs SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/audio_codecs.cpp LIBS zyr_common)
