#!/usr/bin/env bash
# Builds the fuzz targets natively with clang (libFuzzer, ASan, UBSan) and
# runs each for a fixed time from the committed seeds. Exit 0 when none
# crashed, hung or ran out of memory; a finding is left as crash-*/timeout-*/
# oom-* in the build folder, with the sanitizer's report in the output.
#   fuzz/run.sh [--seconds N] [--build DIR] [--build-only | --no-build] [TARGET...]
# Targets: update_info, manifest, container, release (default: all).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seconds=20
build="$here/../build/fuzz"
targets=()
build_step=1
run_step=1
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --build-only) run_step=0; shift ;;
    --no-build) build_step=0; shift ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(update_info manifest container release)
mkdir -p "$build"
build=$(cd "$build" && pwd)

if [ $build_step -eq 1 ]; then
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  fi
  cmake --build "$build" -- -j2 >/dev/null
fi
[ $run_step -eq 1 ] || exit 0

# Manifests go through files; keep them off the disk where possible.
scratch=$(mktemp -d "${FUZZ_TMPDIR:-/dev/shm}/zemora-fuzz.XXXXXX" 2>/dev/null || mktemp -d)
trap 'rm -rf "$scratch"' EXIT

status=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  if [ "$target" = container ]; then
    python3 "$here/make_container_seeds.py" "$corpus"
  else
    cp -n "$here/corpus/$target"/* "$corpus/"
  fi
  log="$build/$target.log"
  if (cd "$build" && TMPDIR="$scratch" "./${target}_fuzzer" -max_total_time="$seconds" \
        -timeout=10 -rss_limit_mb=2048 -dict="$here/xml.dict" -print_final_stats=1 \
        "$corpus" >"$log" 2>&1); then
    echo "$target: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1)"
  else
    status=1
    echo "$target: FAILED"
    grep -E -A40 '^==[0-9]+==ERROR|^SUMMARY|deadly signal|Test unit written' "$log" | head -80
  fi
done
exit $status
