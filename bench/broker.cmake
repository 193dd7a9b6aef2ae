# Local proxy calls next to a direct call of the same member.
add_executable(bench_proxy ${CMAKE_CURRENT_LIST_DIR}/bench_proxy.cpp)
target_link_libraries(bench_proxy PRIVATE vqcommon benchmark::benchmark benchmark::benchmark_main)
