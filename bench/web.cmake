# The broker's port: GET and PUT of a 10 MB file beside a plain static file
# server on the same machine, and a broker page.
add_executable(bench_http ${CMAKE_CURRENT_LIST_DIR}/bench_http.cpp)
target_link_libraries(bench_http PRIVATE vqcommon_testsupport benchmark::benchmark)
