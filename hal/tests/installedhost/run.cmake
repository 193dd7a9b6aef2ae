# Installs the build tree into a fresh prefix, configures and builds the host
# project against that prefix alone, runs it, and removes what it made.
# Given: BUILD_TREE, HOST_SOURCE, WORK, CXX, GENERATOR, HOST_CXX_FLAGS, LIBDIR,
# SOVERSION and BUILD_PREFIX (the install prefix the build was configured with).

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    file(REMOVE_RECURSE ${work})
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

string(RANDOM LENGTH 10 tag)
set(work ${WORK}/${tag})
set(prefix ${work}/prefix)
set(build ${work}/build)

function(fail text)
  file(REMOVE_RECURSE ${work})
  message(FATAL_ERROR "${text}")
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BUILD_TREE} --prefix ${prefix})
set(stylesheet share/zebko/web/doc/xsl/broker.xsl)
foreach(file
    include/vqzebsim/halinterface.hxx
    include/vqrobotmodel/model.hxx
    ${LIBDIR}/libvqzebsim.so.${SOVERSION}
    ${LIBDIR}/libvqrobotmodel.so.${SOVERSION}
    ${LIBDIR}/cmake/vqrobotmodel/vqrobotmodelConfig.cmake
    ${stylesheet})
  if(NOT EXISTS ${prefix}/${file})
    fail("not installed: ${file}")
  endif()
endforeach()
# The library finds its files from where it lies, not from a prefix of the build.
file(STRINGS ${prefix}/${LIBDIR}/libvqzebsim.so.${SOVERSION} baked REGEX "${BUILD_PREFIX}")
if(baked)
  fail("the library names the build's install prefix ${BUILD_PREFIX}: ${baked}")
endif()
run("configuring the host" ${CMAKE_COMMAND} -S ${HOST_SOURCE} -B ${build} -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${HOST_CXX_FLAGS}" -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run("building the host" ${CMAKE_COMMAND} --build ${build})
# Nothing in the environment points the library at its files.
run("running the host" ${CMAKE_COMMAND} -E env --unset=KO_SDK_PREFIX --unset=KO_DATA_PATH
  ${build}/installed_host ${prefix}/${stylesheet})
file(REMOVE_RECURSE ${work})
if(NOT output STREQUAL "sent 1, command unset\ncamera 0, stylesheet served\n")
  message(FATAL_ERROR "the host said: ${output}")
endif()
message(STATUS "host built against ${prefix} said: ${output}")
