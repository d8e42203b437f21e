# Files compiled on their own in a unity build (ZYR_UNITY_BUILD): each defines a file-local
# name (in an anonymous namespace or static) that another file of its target defines too,
# which one batch cannot hold twice. A file that clashes gets its line here, as
# "<folder whose CMakeLists.txt makes the target>:<file>" (or a name of its own);
# scripts/test.sh falls back to a file-by-file build, and says so, when a batch does not
# compile.
set(ZYR_UNITY_SKIP
    common:common/CodecMuLaw.cpp
    common:common/tests/ZyRLegacyLoaderTest.cpp
    capture:capture/UnistimCallHandler.cpp
    capture:capture/UnistimDecoder.cpp
    capture:capture/SIPCall.cpp)

if(ZYR_UNITY_BUILD)
  foreach(entry ${ZYR_UNITY_SKIP})
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 dir)
    list(GET parts 1 file)
    if(EXISTS ${PROJECT_SOURCE_DIR}/${file})
      set_source_files_properties(${PROJECT_SOURCE_DIR}/${file} DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endif()
