#!/usr/bin/env bash
# Builds the lifting fuzzer (the core library's lifting and the application's
# readers) with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs it. Not part of the tests.
#   fuzz/run_fuzzer.sh [seconds, default 600] [extra libFuzzer flags...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
out="${VESK_FUZZ_DIR:-$root/build/fuzz}"
seconds="${1:-600}"
shift || true
compiler=clang++-19
if ! command -v "$compiler" >/dev/null 2>&1; then
  echo "run_fuzzer.sh: $compiler is missing; scripts/setup --fuzz installs it" >&2
  exit 1
fi
# The sanitizers name the functions of a crash's stack through this symbolizer (Debian's
# runtime looks for it and, without it, reports bare addresses and "invalid path to
# external symbolizer"): named here, a run never goes without it.
if ! symbolizer="$(command -v llvm-symbolizer-19)"; then
  echo "run_fuzzer.sh: llvm-symbolizer-19 is missing; scripts/setup --fuzz installs it" >&2
  exit 1
fi
export ASAN_SYMBOLIZER_PATH="$symbolizer"
mkdir -p "$out/corpus"
"$compiler" -std=c++2b -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" "$here/lifting_fuzzer.cpp" \
  "$root/vesk-core/src/ffi/exports/wire.cpp" "$root/vesk-core/src/ffi/exports/buffers.cpp" \
  "$root/vesk-core/src/ffi/exports/call_guard.cpp" \
  "$root/apps/Vesk/vesk_core/FfiConverters.cpp" "$root/apps/Vesk/vesk_core/VeskError.cpp" \
  "$root/apps/Vesk/vesk_core/UniffiInternalError.cpp" \
  -licuuc -o "$out/lifting_fuzzer"
cd "$out"
exec ./lifting_fuzzer -max_total_time="$seconds" -max_len=4096 "$@" corpus "$here/seeds"
