# Installs the build tree into a fresh prefix, configures and builds the host
# project against that prefix alone, runs it, and removes what it made.
# Given: BUILD_TREE, HOST_SOURCE, WORK, CXX, GENERATOR, HOST_CXX_FLAGS.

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

run("install" ${CMAKE_COMMAND} --install ${BUILD_TREE} --prefix ${prefix})
foreach(file include/vqzebsim/halinterface.hxx include/vqrobotmodel/model.hxx)
  if(NOT EXISTS ${prefix}/${file})
    file(REMOVE_RECURSE ${work})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
run("configuring the host" ${CMAKE_COMMAND} -S ${HOST_SOURCE} -B ${build} -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${HOST_CXX_FLAGS}" -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run("building the host" ${CMAKE_COMMAND} --build ${build})
run("running the host" ${build}/installed_host)
file(REMOVE_RECURSE ${work})
if(NOT output STREQUAL "sent 1, command unset\n")
  message(FATAL_ERROR "the host said: ${output}")
endif()
message(STATUS "host built against ${prefix} said: ${output}")
