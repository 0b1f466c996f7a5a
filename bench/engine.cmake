kelvo_add_bench(kelvo_layer_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/layer_bench.cpp LIBS kelvo_engine)
