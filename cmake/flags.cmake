# Shared compile settings: warnings, audio-path flags and the sanitizer switch.
add_library(kelvo_warnings INTERFACE)
target_compile_options(kelvo_warnings INTERFACE
  -Wall -Wextra -Werror -Wshadow -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual
  -Wimplicit-fallthrough)

# Audio libraries keep their arithmetic in single precision.
add_library(kelvo_audio_flags INTERFACE)
target_compile_options(kelvo_audio_flags INTERFACE -Wdouble-promotion -fno-math-errno)

if(KELVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer for the concurrency run of the test host against the plug-in; it cannot be combined
# with AddressSanitizer, so it gets its own build directory.
option(KELVO_TSAN "Build with ThreadSanitizer" OFF)
if(KELVO_TSAN)
  if(KELVO_SANITIZE)
    message(FATAL_ERROR "KELVO_TSAN and KELVO_SANITIZE cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Adds tests/<sub>: one gtest binary per subsystem, discovered by CTest.
function(kelvo_add_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main kelvo_warnings)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()
