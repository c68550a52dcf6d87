#!/usr/bin/env bash
# Builds the backend's libFuzzer targets with clang in their own build directory and runs
# each one for a short time. Exits non-zero when a target finds a crash.
#   backend/fuzz/run.sh <build-dir> <seconds-per-target>
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$top/build-fuzz}"
secs="${2:-30}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DVEYRA_BUILD_FUZZ=ON -DVEYRA_BUILD_HOST=OFF -DVEYRA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target veyra-fuzz-request veyra-fuzz-push
status=0
for t in request push; do
  corpus="$build/fuzz-corpus/$t"
  mkdir -p "$corpus"
  echo "[fuzz] $t for ${secs}s"
  if ! "$build/bin/veyra-fuzz-$t" -max_total_time="$secs" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$build/fuzz-$t-" "$corpus" "$top/backend/fuzz/seeds/$t" 2>"$build/fuzz-$t.log"; then
    echo "[fuzz] $t FAILED (see $build/fuzz-$t.log)"
    tail -n 40 "$build/fuzz-$t.log"
    status=1
  else
    tail -n 1 "$build/fuzz-$t.log"
  fi
done
[ "$status" -eq 0 ] && echo "[fuzz] no crash"
exit "$status"
