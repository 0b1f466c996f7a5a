# Editor drawing: a full frame and one control's repaint, in thread CPU time.
kelvo_add_bench(kelvo_editor_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/editor_bench.cpp LIBS kelvo_app)
