target_include_directories(bench_capture_loaded PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bench_capture_loaded PRIVATE zyr_capture_core)
# The capture device runs the helper from the build tree.
add_dependencies(bench_capture_loaded zyr-capture)
