# Fuzz target of the module runtime: calls by name with arguments as remote
# callers send them.
add_executable(fuzz_execute ${CMAKE_CURRENT_LIST_DIR}/fuzz_execute.cpp)
target_compile_options(fuzz_execute PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_execute PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_execute PRIVATE vqcommon)
