# Effects chain, effects, limiter and the voice output stage.
kelvo_add_bench(kelvo_fx_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fx_bench.cpp LIBS kelvo_fx)
kelvo_add_bench(kelvo_output_stage_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/output_stage_bench.cpp LIBS kelvo_voice)
