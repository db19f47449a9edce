#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one of them:
#   fuzz.sh TARGET [SECONDS]
# The working corpus, scratch files and crash inputs stay under
# build-fuzz/work/TARGET; the committed seeds are read, never written.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?target: command, load or format}
seconds=${2:-600}
bash scripts/deps.sh fuzz
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DORVEX_FUZZ=ON -DORVEX_TESTS=OFF > /dev/null
cmake --build build-fuzz -j "$(nproc 2>/dev/null || echo 2)" --target "${target}_fuzz"
root=$(pwd)
work="$root/build-fuzz/work/$target"
mkdir -p "$work/corpus" "$work/scratch"
# Inputs may create files (open, save, dribble-on): they run in scratch.
cd "$work/scratch"
exec "$root/build-fuzz/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
  -max_len=4096 -artifact_prefix="$work/" "$work/corpus" "$root/fuzz/corpus/$target"
