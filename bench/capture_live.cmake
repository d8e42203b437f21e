target_link_libraries(bench_capture_live PRIVATE zyr_capture_core)
# The capture device runs the helper from the build tree.
add_dependencies(bench_capture_live zyr-capture)
