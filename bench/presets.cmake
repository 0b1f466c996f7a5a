# Preset store: importing a 3000-preset library and listing the result.
kelvo_add_bench(kelvo_preset_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/preset_store_bench.cpp LIBS kelvo_presets)
