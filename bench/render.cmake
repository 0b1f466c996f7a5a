# Whole-plug-in render benchmark through the CLAP ABI.
add_executable(kelvo_render_bench ${CMAKE_CURRENT_SOURCE_DIR}/render_bench.cpp)
target_link_libraries(kelvo_render_bench PRIVATE kelvo_clap kelvo_warnings ${CMAKE_DL_LIBS})
target_compile_definitions(kelvo_render_bench PRIVATE KELVO_PLUGIN_PATH="$<TARGET_FILE:kelvo-2>")
add_dependencies(kelvo_render_bench kelvo-2)
