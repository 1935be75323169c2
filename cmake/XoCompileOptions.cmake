# Compile options shared by every target of the project.
#
# The baseline instruction set is SSE4.1. AVX2 code exists only in kernel
# functions marked XO_AVX2 (xo/avx2_target.h: the target attribute; see README,
# "Adding an AVX2 kernel"); no file is compiled with -mavx2, so no inline function from a
# header can be built for AVX2 and reach the baseline path. Contraction into
# fused multiply-adds is off so that scalar and vector kernels round alike.

option(XO_WARNINGS_AS_ERRORS "Treat warnings in the project's own code as errors" OFF)

# Our own code is clean for all of these. Qt, FreeImage, LibRaw and the other
# libraries come in through imported targets, whose headers are system headers
# (-isystem), so their warnings never count.
set(XO_WARNING_FLAGS
  -Wall -Wextra
  -Wshadow
  -Wdouble-promotion
  -Wpedantic
  -Wnon-virtual-dtor
  -Woverloaded-virtual
  -Wold-style-cast
  -Wcast-qual
  -Wredundant-decls
  -Wundef
  # Implicit conversions that may change a value (narrowing, or signed to
  # unsigned): a cast at the boundary says where that is intended.
  -Wconversion -Wsign-conversion
  # Format checks, except for the functions whose purpose is to pass on a
  # caller's format (strftime, LibRaw's scanf).
  -Wformat=2 -Wno-format-nonliteral
)
# GCC's own: clang does not know them (a clang build with warnings as errors
# would stop at the unknown flags).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND XO_WARNING_FLAGS -Wduplicated-cond -Wlogical-op)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # GoogleTest's TYPED_TEST_SUITE leaves its optional name generator out,
  # which -Wpedantic in clang reports before C++20.
  list(APPEND XO_WARNING_FLAGS -Wno-gnu-zero-variadic-macro-arguments)
endif()

if(XO_WARNINGS_AS_ERRORS)
  list(APPEND XO_WARNING_FLAGS -Werror)
endif()

# The warnings alone, for the build tool and the preloaded helper that must
# not take the sanitizer flags below.
add_library(xo_warnings INTERFACE)
target_compile_options(xo_warnings INTERFACE ${XO_WARNING_FLAGS})

add_library(xo_compile_options INTERFACE)
target_compile_options(xo_compile_options INTERFACE
  ${XO_WARNING_FLAGS}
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
  # GCC 12's flow analysis is confused by the address sanitizer's
  # instrumentation and reports maybe-uninitialized members inside the
  # standard library (std::function moved within <regex>). The plain build
  # keeps the warning for our code.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(xo_compile_options INTERFACE -Wno-maybe-uninitialized)
  endif()
  target_link_options(xo_compile_options INTERFACE -fsanitize=address,undefined)
elseif(NOT XO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "XO_SANITIZE must be empty, 'thread' or 'address'")
endif()
