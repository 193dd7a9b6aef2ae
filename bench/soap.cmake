# The SOAP value codec next to TinyXML parsing the same text alone.
add_executable(bench_soap ${CMAKE_CURRENT_SOURCE_DIR}/bench_soap.cpp)
target_include_directories(bench_soap PRIVATE ${PROJECT_SOURCE_DIR}/core/lib/vqsoap/tests/support)
target_link_libraries(bench_soap PRIVATE vqsoap benchmark::benchmark benchmark::benchmark_main)
