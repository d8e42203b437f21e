target_include_directories(bench_capture_helper_ring PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bench_capture_helper_ring PRIVATE ${ZYR_PCAP_LIBRARY})
# The real helper from the build tree.
add_dependencies(bench_capture_helper_ring zyr-capture)
