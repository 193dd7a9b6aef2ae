# The simulated hardware interface on the example robot, next to the floor.
add_executable(bench_hal ${CMAKE_CURRENT_LIST_DIR}/bench_hal.cpp)
target_link_libraries(bench_hal PRIVATE vqexamplerobot benchmark::benchmark)
target_include_directories(bench_hal PRIVATE ${PROJECT_SOURCE_DIR}/hal/src)
