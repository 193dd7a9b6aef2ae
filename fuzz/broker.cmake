# Fuzz target of the broker's served calls: module and method names and the
# arguments as a remote caller sends them.
add_executable(fuzz_methodcall ${CMAKE_CURRENT_LIST_DIR}/fuzz_methodcall.cpp)
target_compile_options(fuzz_methodcall PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_methodcall PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_methodcall PRIVATE vqcommon)
