# Benchmarks of the thread pool beside boost::asio::thread_pool running the same
# tasks: throughput of a burst of small tasks and enqueue-to-start latency.
add_executable(bench_threadpool ${CMAKE_CURRENT_LIST_DIR}/bench_threadpool.cpp)
target_link_libraries(bench_threadpool PRIVATE vqthread Boost::boost Threads::Threads
  benchmark::benchmark benchmark::benchmark_main)
