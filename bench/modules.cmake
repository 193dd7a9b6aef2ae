# Dispatch cost of a bound method called by name, next to a direct call.
add_executable(bench_dispatch ${CMAKE_CURRENT_LIST_DIR}/bench_dispatch.cpp)
target_link_libraries(bench_dispatch PRIVATE vqcommon benchmark::benchmark)
