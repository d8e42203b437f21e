target_link_libraries(bench_capture_background PRIVATE zyr_capture_core)
# The capture wrapper runs the helper from the build tree.
add_dependencies(bench_capture_background zyr-capture)
