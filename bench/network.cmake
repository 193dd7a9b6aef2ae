# Remote calls over the loopback next to raw TCP and a plain echo on the SOAP
# runtime of the same sizes, and the remote-call queue's drain.
add_executable(bench_network ${CMAKE_CURRENT_LIST_DIR}/bench_network.cpp)
target_link_libraries(bench_network PRIVATE vqcommon benchmark::benchmark benchmark::benchmark_main)
