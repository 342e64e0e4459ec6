# Project-wide compile flags.
# The simulation must give bit-identical results on every build: no fused multiply-add
# contraction and no fast-math, SSE arithmetic only (the x86-64 default).
add_compile_options(-Wall -Wextra -Wpedantic -ffp-contract=off -fno-fast-math)

if(VANTOR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(VANTOR_FUZZ)
  # Everything is instrumented for coverage; only the fuzz targets link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
