# Sanitizer builds of the whole tree: -DTK_SANITIZE=address,undefined or -DTK_SANITIZE=thread.
# Every report stops the run (no recovery), so a green sanitizer suite means zero reports.
set(TK_SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined or thread); empty for none")
if(TK_SANITIZE)
  add_compile_options(-fsanitize=${TK_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${TK_SANITIZE})
endif()

# Fuzzing builds (clang only): every library carries libFuzzer's coverage, with ASan and UBSan.
option(TK_BUILD_FUZZ "Build the fuzz targets (needs clang)" OFF)
if(TK_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TK_BUILD_FUZZ needs clang (configure with CXX=clang++-19)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
