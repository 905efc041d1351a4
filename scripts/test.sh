#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite,
# then the fuzz targets for a bounded time under ASan/UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
# The floors of docs/ARCHITECTURE.md over includes and targets, and the house format (.clang-format).
bash scripts/check-layers.sh build
bash scripts/check-format.sh
# A JACK metadata database left locked by a killed client makes every later sound-device probe wait
# for ever; with no JACK server running there is nothing in it to keep.
if ! pgrep -x jackd >/dev/null 2>&1; then rm -rf "/dev/shm/jack_db-$(id -u)"; fi
# As many test slots as cores (nproc follows the CPU affinity, as under taskset); a window case
# takes two of them (PROCESSORS in tests/app/CMakeLists.txt).
(cd build && ctest -j "$jobs" --output-on-failure --timeout 600)

# Fuzz targets: a clang build with libFuzzer; each runs for QUELMAR_FUZZ_SECONDS (default 60).
if ls fuzz/*/CMakeLists.txt >/dev/null 2>&1; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELMAR_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 >/dev/null
  cmake --build build-fuzz -j "$jobs" --target fuzz_all
  seconds=${QUELMAR_FUZZ_SECONDS:-60}
  pids=()
  for target in build-fuzz/fuzz/*/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus="build-fuzz/corpus/$name"
    mkdir -p "$corpus"
    # Per-target arguments: fuzz/<folder>/<target>.options, one a line, '#' starts a comment.
    options=()
    options_file="fuzz/$(basename "$(dirname "$target")")/$name.options"
    if [ -f "$options_file" ]; then
      while IFS= read -r line || [ -n "$line" ]; do
        line=${line%%#*}
        line=${line%"${line##*[![:space:]]}"}
        if [ -n "$line" ]; then options+=("$line"); fi
      done <"$options_file"
    fi
    echo "fuzz : $name pendant ${seconds} s ${options[*]}"
    "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 "$corpus" "${options[@]}" \
      >"build-fuzz/$name.log" 2>&1 &
    pids+=("$!:$name")
  done
  failed=0
  for entry in "${pids[@]}"; do
    pid=${entry%%:*}; name=${entry#*:}
    if ! wait "$pid"; then
      echo "fuzz : $name a trouvé un défaut :"; tail -40 "build-fuzz/$name.log"; failed=1
    fi
  done
  [ "$failed" -eq 0 ] || exit 1
  echo "fuzz : aucune trouvaille"
fi
