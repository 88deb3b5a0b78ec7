#!/usr/bin/env bash
# `npm run demo`: installs what is missing, builds the Node module (release tree), then runs
# examples/demo.js, a WebTransport server and client talking over loopback.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
echo "demo: setting up and building build/release/webtransport.node (the first run takes a few minutes)"
bash scripts/build.sh --module
exec node examples/demo.js
