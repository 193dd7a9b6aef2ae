# The SOAP value reader and the module record reader on arbitrary XML.
add_executable(fuzz_soap_value ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_soap_value.cpp)
target_include_directories(fuzz_soap_value PRIVATE
  ${PROJECT_SOURCE_DIR}/core/lib/vqsoap/tests/support)
target_link_libraries(fuzz_soap_value PRIVATE vqsoap)
target_compile_options(fuzz_soap_value PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_soap_value PRIVATE -fsanitize=fuzzer,address,undefined)
