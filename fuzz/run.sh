#!/usr/bin/env bash
# Runs every fuzz target for a while: fuzz/run.sh <build-dir> <seconds-per-target> [target...]
# Each target starts from its seed corpus in fuzz/corpus/<target> and keeps
# what it finds in <build-dir>/fuzz-corpus/<target> (the tree's corpus is
# never written). A crash, a failed property, a leak or a time-out leaves its
# input in <build-dir>/fuzz-artifacts/ and makes the script fail.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: fuzz/run.sh <build-dir> <seconds-per-target> [target...]}
seconds=${2:?usage: fuzz/run.sh <build-dir> <seconds-per-target> [target...]}
shift 2
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_query fuzz_flags fuzz_generators fuzz_json fuzz_http fuzz_deflate fuzz_raster)

# Inputs long enough to reach every text limit of the service (QR: 7089 bytes).
declare -A max_len=([fuzz_query]=12000 [fuzz_flags]=1024 [fuzz_generators]=8192 [fuzz_json]=4096 [fuzz_http]=12000 [fuzz_deflate]=200000 [fuzz_raster]=1024)

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
symbolizer=$(command -v llvm-symbolizer-14 || command -v llvm-symbolizer || true)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH=$symbolizer

failed=()
mkdir -p "$build/fuzz-artifacts"
for t in "${targets[@]}"; do
  exe=$build/fuzz/$t
  if [ ! -x "$exe" ]; then
    echo "fuzz: $exe is missing (build with -DMARKFORGE_FUZZ=ON)" >&2
    failed+=("$t")
    continue
  fi
  corpus=$build/fuzz-corpus/$t
  mkdir -p "$corpus"
  echo "== $t: ${seconds}s" >&2
  if ! "$exe" -max_total_time="$seconds" -max_len="${max_len[$t]:-4096}" -timeout=120 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$t-" \
      "$corpus" "fuzz/corpus/$t" > "$build/fuzz-artifacts/$t.log" 2>&1; then
    failed+=("$t")
    tail -n 60 "$build/fuzz-artifacts/$t.log" >&2
  else
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|^#[0-9]+.*DONE' "$build/fuzz-artifacts/$t.log" >&2 || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: FAILED: ${failed[*]} (inputs and logs in $build/fuzz-artifacts/)" >&2
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets clean" >&2
