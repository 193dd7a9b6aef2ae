# The one way each folder adds its tests, fuzz targets and benchmarks: a folder
# names its programs in a list and calls the helper once for the list. Without
# BUILD_TESTING the helpers add nothing. And the one way a shipped library is
# installed as a CMake package.

# vq_install_package(<target> COMPATIBILITY <mode>)
# Installs the shared library <target> and the package <target> for
# find_package: <target>::<target>, the calling folder's <target>Config.cmake.in
# and a version file of the project's version with that compatibility.
function(vq_install_package name)
  cmake_parse_arguments(P "" "COMPATIBILITY" "" ${ARGN})
  set(destination ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
  install(TARGETS ${name} EXPORT ${name}Targets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(EXPORT ${name}Targets NAMESPACE ${name}:: DESTINATION ${destination})
  configure_package_config_file(${name}Config.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake
    INSTALL_DESTINATION ${destination})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
    COMPATIBILITY ${P_COMPATIBILITY})
  install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
    DESTINATION ${destination})
endfunction()

# vq_add_test(NAME <name> SOURCES <files>... [LIBS <targets>...] [INCLUDES <dirs>...]
#             [PROPERTIES <property> <value>...])
# One GoogleTest program built from several sources; CTest runs each of its
# cases, with a time-out of 120 s unless PROPERTIES (CTest test properties for
# every case) say otherwise.
function(vq_add_test)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;INCLUDES;PROPERTIES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_include_directories(${T_NAME} PRIVATE ${T_INCLUDES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 ${T_PROPERTIES})
endfunction()

# vq_add_tests(<name>... [DIRECTORY <dir>] [LIBS <targets>...] [INCLUDES <dirs>...])
# One GoogleTest program per name, each built from <dir>/<name>.cpp (<dir> is
# tests/ unless given), all linking the same targets.
function(vq_add_tests)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(T "" "DIRECTORY" "LIBS;INCLUDES" ${ARGN})
  if(NOT DEFINED T_DIRECTORY)
    set(T_DIRECTORY tests)
  endif()
  foreach(name ${T_UNPARSED_ARGUMENTS})
    vq_add_test(NAME ${name} SOURCES ${T_DIRECTORY}/${name}.cpp LIBS ${T_LIBS} INCLUDES ${T_INCLUDES})
  endforeach()
endfunction()

# vq_add_fuzzer(<name>... [LIBS <targets>...] [INCLUDES <dirs>...])
# One libFuzzer program per name, each built from <name>.cpp. Address and
# undefined-behaviour checks come with VQ_FUZZ for every target; a fuzzer
# adds only its driver.
function(vq_add_fuzzer)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(F "" "" "LIBS;INCLUDES" ${ARGN})
  foreach(name ${F_UNPARSED_ARGUMENTS})
    add_executable(${name} ${name}.cpp)
    target_include_directories(${name} PRIVATE ${F_INCLUDES})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endforeach()
endfunction()

# vq_add_bench(<name>... [MAIN] [LIBS <targets>...] [INCLUDES <dirs>...])
# One Google Benchmark program per name, each built from <name>.cpp. MAIN
# takes the library's main(); without it the program brings its own.
function(vq_add_bench)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(B "MAIN" "" "LIBS;INCLUDES" ${ARGN})
  set(main)
  if(B_MAIN)
    set(main benchmark::benchmark_main)
  endif()
  foreach(name ${B_UNPARSED_ARGUMENTS})
    add_executable(${name} ${name}.cpp)
    target_include_directories(${name} PRIVATE ${B_INCLUDES})
    target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark ${main})
  endforeach()
endfunction()
