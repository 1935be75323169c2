# Compile options shared by every target of the project.
#
# The baseline instruction set is SSE4.1. AVX2 code is only ever built in files
# marked with xo_avx2_sources(), so no AVX2 instruction can reach the baseline
# path. Contraction into fused multiply-adds is off so that scalar and vector
# kernels round alike.

add_library(xo_compile_options INTERFACE)
target_compile_options(xo_compile_options INTERFACE
  -Wall -Wextra
  -msse4.1
  -ffp-contract=off
  -fno-fast-math
  # Diagnostics name sources relative to the project, never the build machine.
  "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=../"
)

if(XO_SANITIZE STREQUAL "thread")
  target_compile_options(xo_compile_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(xo_compile_options INTERFACE -fsanitize=thread)
elseif(XO_SANITIZE STREQUAL "address")
  target_compile_options(xo_compile_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(xo_compile_options INTERFACE -fsanitize=address,undefined)
elseif(NOT XO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "XO_SANITIZE must be empty, 'thread' or 'address'")
endif()

# Builds the given sources of a target for AVX2 (no FMA: results must match the
# 128-bit kernels bit for bit).
function(xo_avx2_sources)
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "-mavx2")
endfunction()
