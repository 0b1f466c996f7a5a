# Embeds files into the binary at build time, so nothing is read from disk at run time.
#
#   kelvo_embed(<target> NAMESPACE <ns> FILES <symbol>=<path> ...)
#
# makes a static library <target> with a generated header "embedded/<target>.h" that declares, for every
# symbol, `std::span<const std::uint8_t> <ns>::<symbol>() noexcept`. Changing a file regenerates its source.
set(KELVO_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)

function(kelvo_embed target)
  cmake_parse_arguments(ARG "" "NAMESPACE" "FILES" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded)
  set(header ${out_dir}/embedded/${target}.h)
  set(decls "")
  set(sources "")
  foreach(entry IN LISTS ARG_FILES)
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 symbol)
    list(GET parts 1 path)
    get_filename_component(path "${path}" ABSOLUTE)
    set(src ${out_dir}/${symbol}.cpp)
    add_custom_command(
      OUTPUT ${src}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${path} -DOUTPUT=${src} -DSYMBOL=${symbol} -DNAMESPACE=${ARG_NAMESPACE}
              -DHEADER=embedded/${target}.h -P ${KELVO_EMBED_SCRIPT}
      DEPENDS ${path} ${KELVO_EMBED_SCRIPT}
      COMMENT "Embedding ${path}"
      VERBATIM)
    list(APPEND sources ${src})
    string(APPEND decls "std::span<const std::uint8_t> ${symbol}() noexcept;\n")
  endforeach()
  file(WRITE ${header}.in
    "// Files embedded at build time. Generated; read-only data.\n#pragma once\n\n#include <cstdint>\n#include <span>\n\n"
    "namespace ${ARG_NAMESPACE} {\n${decls}}  // namespace ${ARG_NAMESPACE}\n")
  configure_file(${header}.in ${header} COPYONLY)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${out_dir})
endfunction()
