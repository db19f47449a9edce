#!/usr/bin/env bash
# Builds the engine and starts the orvex shell.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$root/build" -j "$(nproc 2>/dev/null || echo 2)" --target orvex > /dev/null
exec "$root/build/orvex" "$@"
