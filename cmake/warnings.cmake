# Project-wide compile flags.
# The simulation must give bit-identical results on every build: no fused multiply-add
# contraction and no fast-math, SSE arithmetic only (the x86-64 default).
add_compile_options(-Wall -Wextra -Wpedantic -ffp-contract=off -fno-fast-math)

if(VANTOR_SANITIZE)
  # -O1 whatever the build type (it comes after the build type's -O2): GCC 12 crashes on some of
  # our coroutines with both sanitizers at -O2, and -O1 is what the sanitizers are made for.
  add_compile_options(-O1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Line tables only for debug information: backtraces and the sanitizers' reports still name
# every function, file and line, and the full variable locations (most of the compile time of
# the coroutine-heavy files) go. Always under the sanitizers; CI asks for it in the plain build.
option(VANTOR_DEBUG_LINES "Debug information as line tables only" OFF)
if(VANTOR_SANITIZE OR VANTOR_DEBUG_LINES)
  add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
endif()

if(VANTOR_FUZZ)
  # Everything is instrumented for coverage; only the fuzz targets link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if((VANTOR_SANITIZE OR VANTOR_FUZZ) AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 17)
  # Clang before 17 cannot assemble a coroutine with -fsanitize=function (part of "undefined"):
  # the resume and destroy clones keep the prologue data that points back at the original
  # function, and in a COMDAT or per-function section that is "a difference across sections".
  add_compile_options(-fno-sanitize=function)
endif()
