# The host's outside input to the simulated hardware interface: the model's
# configuration text and its device names and types; and the nesting count
# that guards the parser, against the parser itself.
foreach(target fuzz_bxm_config fuzz_key_rules fuzz_xml_nesting)
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp)
  target_link_libraries(${target} PRIVATE vqhal)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
endforeach()
target_link_libraries(fuzz_xml_nesting PRIVATE TinyXML::TinyXML)
