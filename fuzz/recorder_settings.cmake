# The recorder's settings and the lock they are held under, not its whole core: nothing else of
# the core runs here, and the sanitizer stage, which builds the core for this target alone,
# would compile all of it.
zyr_add_fuzzer(NAME recorder_settings
               SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/recorder_settings.cpp ${PROJECT_SOURCE_DIR}/recorder/Settings.cpp
                       ${PROJECT_SOURCE_DIR}/recorder/LoggedSemaphore.cpp
               LIBS zyr_common zyr_platform)
