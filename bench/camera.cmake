# Camera frames through the library against the stand-in in another process,
# next to a plain gSOAP client doing the same four calls and the raw TCP floor.
add_executable(bench_camera ${CMAKE_CURRENT_LIST_DIR}/bench_camera.cpp)
target_link_libraries(bench_camera PRIVATE vqexamplerobot vqvideostandin vqsoap benchmark::benchmark)
add_dependencies(bench_camera vq_control_software)
target_compile_definitions(bench_camera PRIVATE VQ_CONTROL_SOFTWARE="$<TARGET_FILE:vq_control_software>")
