#!/usr/bin/env bash
# Installs what is missing and builds the release tree.
#   scripts/build.sh            everything (module, tests, tools)
#   scripts/build.sh --module   only the Node module, build/release/webtransport.node
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [[ "${1:-}" == "--module" ]]; then
  cmake --build build/release -j "$(nproc)" --target wt_binding
else
  cmake --build build/release -j "$(nproc)"
fi
