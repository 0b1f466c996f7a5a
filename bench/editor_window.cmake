# Main-thread CPU of the open editor in a real X window (needs DISPLAY): idle, and with notes, scope and meters live.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KELVO_BENCH_X REQUIRED IMPORTED_TARGET xcb xcb-xtest)
add_executable(kelvo_editor_cpu_bench ${CMAKE_CURRENT_SOURCE_DIR}/editor_cpu_bench.cpp)
target_include_directories(kelvo_editor_cpu_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(kelvo_editor_cpu_bench PRIVATE kelvo_shell PkgConfig::KELVO_BENCH_X kelvo_warnings)
