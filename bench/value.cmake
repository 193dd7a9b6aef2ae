# Benchmarks of the value library: lifetime and copies of values, the text
# forms of a large array and base64 of a camera-sized block.
add_executable(bench_value ${CMAKE_CURRENT_LIST_DIR}/bench_value.cpp)
target_link_libraries(bench_value PRIVATE vqvalue benchmark::benchmark benchmark::benchmark_main)
