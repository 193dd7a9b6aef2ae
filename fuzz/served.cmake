# Fuzz target of a broker's served connections: raw bytes on the port.
add_executable(fuzz_served_request ${CMAKE_CURRENT_LIST_DIR}/fuzz_served_request.cpp)
target_compile_options(fuzz_served_request PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_served_request PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_served_request PRIVATE vqcommon)
