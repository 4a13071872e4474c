#!/usr/bin/env bash
# The fuzzer's run reports with names: run_fuzzer.sh builds the fuzzer into the folder
# given and runs it briefly from the seeds, printing each new program counter (only mutations
# print them, after the seeds are read: a fixed seed and a few hundred runs find some on every
# run, where 20 runs left some runs with none); the sanitizer
# runtime must use the symbolizer the script names, and every counter must come with its
# function's name (unnamed, it reads "(lifting_fuzzer+0x1757f9)").
#   fuzz/symbolized_report_test.sh <scratch folder>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$1"
rm -rf "$out"
log="$(VESK_FUZZ_DIR="$out" ASAN_OPTIONS=verbosity=2 "$here/run_fuzzer.sh" lifting 0 -runs=500 -seed=1 -print_pcs=1 2>&1)" || {
  echo "$log" >&2
  exit 1
}
if ! grep -q "Using llvm-symbolizer at user-specified path: $(command -v llvm-symbolizer-19)" <<<"$log"; then
  echo "symbolized_report_test: the run did not use llvm-symbolizer-19" >&2
  grep -i symbolizer <<<"$log" >&2 || true
  exit 1
fi
pcs="$(grep -c "NEW_PC: " <<<"$log" || true)"
named="$(grep -cE "NEW_PC: 0x[0-9a-f]+ in [^ ]" <<<"$log" || true)"
if [ "$pcs" -eq 0 ] || [ "$pcs" -ne "$named" ]; then
  echo "symbolized_report_test: $named of $pcs program counters named" >&2
  grep "NEW_PC: " <<<"$log" | grep -vE "NEW_PC: 0x[0-9a-f]+ in [^ ]" | head -5 >&2
  exit 1
fi
echo "symbolized_report_test: $pcs program counters, all named"
