#!/usr/bin/env bash
# The whole suite: installs what is missing, builds the release and the
# sanitizer trees, runs the C++ tests of both through CTest, then the JS tests.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

bash scripts/setup.sh
JOBS=$(nproc)

build_tree() { # $1 name, $2... extra cmake arguments
  local name="$1"; shift
  cmake -S . -B "build/$name" -G Ninja "$@" >/dev/null
  cmake --build "build/$name" -j "$JOBS"
}

run_ctest() { # $1 name
  echo "== C++ tests: $1"
  # Progress lines are padded to the longest test name: squeeze the padding.
  ctest --test-dir "build/$1" --output-on-failure -j "$JOBS" --timeout 300 |
    grep -vE '^ +Start +[0-9]+:' | sed -E 's/ \.{4,} / ... /'
}

# The conformance suites print how many of their cases pass; CTest hides that.
print_conformance() {
  local bin
  for bin in build/release/test/url/url_tests build/release/test/sfv/sfv_tests; do
    [[ -x "$bin" ]] || continue
    "$bin" --gtest_filter='*Conformance*' 2>&1 | grep -E ' of [0-9]+ .*pass|SKIPPED|Skipped' || true
  done
}

build_tree release -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_ctest release
echo "== conformance"
print_conformance

build_tree asan -DCMAKE_BUILD_TYPE=Debug -DWT_SANITIZE=address
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest asan

echo "== JS tests"
node --test test/js/ test/browser/

# The module's own suite once more against the sanitizer build: the script side runs the
# binding's every path, which no C++ test does. Node itself is not instrumented, so the runtime
# comes in by preload, and leak checking stays off (V8 keeps allocations until exit).
echo "== JS tests, ASan+UBSan module"
LD_PRELOAD="$(g++ -print-file-name=libasan.so)" \
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
WEBTRANSPORT_NATIVE="$ROOT/build/asan/webtransport.node" \
  node --test test/js/
