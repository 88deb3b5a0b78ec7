#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while, starting
# from its seeds in fuzz/corpus/<target> and the corpus of earlier runs in
# build/fuzz/corpus/<target> (where new inputs are kept). A finding stops the
# run with the reproducing input saved as build/fuzz/<target>-crash-* (or -leak-,
# -timeout-, ...); each target's full output is build/fuzz/<target>.log.
#   scripts/fuzz.sh [seconds per target, default 30] [target name ...]
# clang and libFuzzer's runtime are installed through scripts/setup.sh when missing;
# WT_JOBS caps the build's parallel jobs; WT_FUZZ_FLAGS adds libFuzzer flags (e.g.
# "-entropic=0", which about doubles the QUIC targets' speed).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
SECONDS_EACH="${1:-30}"; shift || true
if ! command -v clang++ >/dev/null || ! compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null; then
  WT_SETUP_FUZZ=1 WT_SETUP_BROWSER=0 bash scripts/setup.sh
fi
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWT_FUZZ=ON >/dev/null
targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in fuzz/*_fuzz.cc; do targets+=("$(basename "$f" .cc)"); done
fi
cmake --build build/fuzz -j "${WT_JOBS:-$(nproc)}" --target "${targets[@]}"
for t in "${targets[@]}"; do
  echo "== fuzzing $t for ${SECONDS_EACH}s"
  mkdir -p "build/fuzz/corpus/$t"
  seeds=()
  [[ -d "fuzz/corpus/$t" ]] && seeds=("fuzz/corpus/$t")
  rc=0
  # shellcheck disable=SC2086  # WT_FUZZ_FLAGS is a list of flags
  "build/fuzz/fuzz/$t" -max_total_time="$SECONDS_EACH" -print_final_stats=1 -artifact_prefix="build/fuzz/$t-" ${WT_FUZZ_FLAGS:-} \
    "build/fuzz/corpus/$t" "${seeds[@]}" >"build/fuzz/$t.log" 2>&1 || rc=$?
  # The last status line (coverage, corpus, speed) and the totals; the whole log stays beside.
  grep -E '^#[0-9]+' "build/fuzz/$t.log" | tail -n 1
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "build/fuzz/$t.log"
  if ((rc != 0)); then
    grep -E '^(==[0-9]+==|SUMMARY|artifact_prefix|Test unit written)' "build/fuzz/$t.log" >&2 || true
    echo "fuzz: $t failed (status $rc); see build/fuzz/$t.log" >&2
    exit 1
  fi
done
