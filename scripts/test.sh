#!/usr/bin/env bash
# Runs every test suite against an already built tree (make test builds first).
# Suites run one after another; each one uses both cores itself.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
cd "$here"

passed=0; failed=0; failed_names=()
suite() {
  local name="$1"; shift
  echo "=== suite: $name"
  local t0=$SECONDS
  if "$@"; then passed=$((passed + 1)); echo "=== $name: ok ($((SECONDS - t0)) s)"
  else failed=$((failed + 1)); failed_names+=("$name"); echo "=== $name: FAILED ($((SECONDS - t0)) s)"; fi
}

suite "C++ (ctest)" ctest --test-dir "$build" -j "$(nproc)" --output-on-failure --timeout 900
suite "web layers (eslint)" bash -c 'cd web && npx eslint --max-warnings=0 .'
suite "web (vitest)" bash -c 'cd web && npx vitest run'
suite "backend fuzzing (30 s a target)" bash backend/fuzz/run.sh "$build-fuzz" 30
suite "end-to-end" bash -c "cd tests/e2e && VEYRA_BUILD_DIR='$here/$build' npm test --silent"

echo
[ ${#failed_names[@]} -gt 0 ] && echo "failed suites: ${failed_names[*]}"
echo "suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
