#!/bin/sh
# Starts one test program (CTest runs every test through this): natively, or,
# when XO_TEST_CPU names a processor model, on that processor as qemu emulates
# it, e.g. XO_TEST_CPU=Nehalem (SSE4.2, no AVX) to prove that no AVX2
# instruction runs on a machine without AVX2 (see scripts/test.sh). Child
# processes the test starts run natively.
if [ -n "${XO_TEST_CPU:-}" ]; then
  # The preload goes to the emulated program only, not to qemu itself.
  exec qemu-x86_64 -cpu "$XO_TEST_CPU" -E "LD_PRELOAD=$XO_TEST_QEMU_PRELOAD" "$@"
fi
exec "$@"
