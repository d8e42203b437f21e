# Files compiled on their own in a unity build (ZYR_UNITY_BUILD): each defines a file-local
# name (in an anonymous namespace, or static) that another file of its folder defines too,
# which one batch cannot hold twice. cmake/unity_clashes.py finds them at every configure
# (new files make CMake configure again); ZYR_UNITY_SKIP adds any it misses. When a batch
# still does not compile, scripts/test.sh builds file by file and names the clash.
set(ZYR_UNITY_SKIP recorder/ui/RoomRecorderDialog.cpp)

if(ZYR_UNITY_BUILD OR ZYR_UNITY_TEST_PROGRAMS)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/unity_clashes.py ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE clashes OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" clashes "${clashes}")
  list(APPEND clashes ${ZYR_UNITY_SKIP})
  # Every folder CMake read, since a source's properties belong to the folder of its target.
  set(folders ${PROJECT_SOURCE_DIR})
  set(pending ${PROJECT_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending folder)
    get_property(children DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${children})
    list(APPEND pending ${children})
  endwhile()
  set(files "")
  foreach(file ${clashes})
    list(APPEND files ${PROJECT_SOURCE_DIR}/${file})
  endforeach()
  if(files)
    foreach(folder ${folders})
      set_source_files_properties(${files} DIRECTORY ${folder} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
  endif()
endif()

# The test programs, for CI's check of the files that a build compiles only in batches.
get_property(zyr_test_programs GLOBAL PROPERTY ZYR_TEST_PROGRAMS)
list(JOIN zyr_test_programs "\n" zyr_test_programs)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/test-programs.txt CONTENT "${zyr_test_programs}\n")
