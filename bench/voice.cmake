# Voice DSP kernels: oscillator, ladder filter and noise, in nanoseconds per lane-sample.
kelvo_add_bench(kelvo_voice_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/oscillator_bench.cpp ${CMAKE_CURRENT_SOURCE_DIR}/voice_filter_bench.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/noise_bench.cpp
  LIBS kelvo_voice)
