#!/usr/bin/env bash
# Builds one fuzz target of this folder with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs it on its seeds and on a growing corpus of its own.
# Not part of the tests.
#   fuzz/run_fuzzer.sh <target> [seconds, default 600] [extra libFuzzer flags...]
# The targets: lifting, arpa, plda_parameters, voice_header, pending_dictations, log_copies.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
usage="usage: run_fuzzer.sh <lifting|arpa|plda_parameters|voice_header|pending_dictations|log_copies> [seconds] [libFuzzer flags...]"
target="${1:?$usage}"
shift
seconds="${1:-600}"
shift || true

# What each target is built from: its reader's files and what they call, nothing else (a
# file that comes to call more fails to link, naming what it lacks). The scratch folders
# the readers' targets write their input into come from TempDir.
platform_files=(platform/system/RegularFile.cpp platform/system/ByteCountText.cpp)
scratch_files=(tests/support/TempDir.cpp)
max_len=16384
case "$target" in
  lifting)
    files=(vesk-core/src/ffi/exports/wire.cpp vesk-core/src/ffi/exports/buffers.cpp
      vesk-core/src/ffi/exports/call_guard.cpp apps/Vesk/vesk_core/FfiConverters.cpp
      apps/Vesk/vesk_core/VeskError.cpp apps/Vesk/vesk_core/UniffiInternalError.cpp)
    max_len=4096
    ;;
  arpa)
    files=(Corvane/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.cpp Corvane/ASR/PieceText.cpp
      Corvane/Shared/AppLogger.cpp Corvane/Shared/StringUtils.cpp platform/system/SystemLog.cpp
      "${platform_files[@]}" "${scratch_files[@]}")
    ;;
  plda_parameters)
    files=(Corvane/Diarizer/Offline/Core/PLDAParameters.cpp Corvane/Diarizer/Offline/Core/OfflineDiarizationError.cpp
      Corvane/Diarizer/Offline/Core/OfflineDiarizerModelNames.cpp Corvane/Shared/StringUtils.cpp
      platform/system/JsonDepth.cpp "${platform_files[@]}" "${scratch_files[@]}")
    ;;
  voice_header)
    files=(Corvane/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.cpp Corvane/TTS/PocketTTS/SentencePieceTokenizer.cpp
      Corvane/TTS/PocketTTS/SentencePieceProto.cpp Corvane/Shared/FiniteSamples.cpp Corvane/Shared/AppLogger.cpp
      Corvane/Shared/StringUtils.cpp platform/audio/AudioPCMBuffer.cpp platform/audio/AudioFormat.cpp
      platform/system/SystemLog.cpp platform/system/JsonDepth.cpp "${platform_files[@]}" "${scratch_files[@]}")
    ;;
  pending_dictations | log_copies)
    files=(apps/Vesk/dictation/PendingDictations.cpp apps/Vesk/VeskLog.cpp apps/common/VeskPaths.cpp
      platform/system/SystemLog.cpp platform/system/Directories.cpp "${platform_files[@]}" "${scratch_files[@]}")
    ;;
  *)
    echo "run_fuzzer.sh: no fuzz target $target; $usage" >&2
    exit 2
    ;;
esac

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

out="${VESK_FUZZ_DIR:-$root/build/fuzz}/$target"
mkdir -p "$out/corpus"
(cd "$root" && "$compiler" -std=c++2b -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" -isystem "$root/third_party/onnxruntime/include" "fuzz/${target}_fuzzer.cpp" "${files[@]}" \
  -licuuc -o "$out/${target}_fuzzer")
# The readers' scratch files go to memory where it can take them.
if [ -z "${TMPDIR:-}" ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
cd "$out"
# An input that takes 10 s is unbounded work, and is reported as a crash is. The readers'
# own warnings (standard error) would drown the fuzzer's lines: -close_fd_mask=2 closes
# it, and libFuzzer and the sanitizers still report on a copy of it.
exec "./${target}_fuzzer" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -close_fd_mask=2 "$@" \
  corpus "$here/seeds/$target"
