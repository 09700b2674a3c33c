#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz and runs each for a bounded time
# (FUZZ_SECONDS, 20 by default). Every file in fuzz/corpus/<target>/ (seeds, and crashes
# kept as regression cases) is replayed first; a crash found now is written there too,
# and the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-20}
build=build-fuzz
targets=(line_reader_fuzzer dos_name_fuzzer dos_path_fuzzer listing_cutter_fuzzer
         command_line_fuzzer metrics_fuzzer)

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCLEARWARDEN_FUZZ=ON -DCLEARWARDEN_TESTS=OFF -DCLEARWARDEN_WERROR=ON \
  "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake --build "$build" -j 8 --target "${targets[@]}"

status=0
for target in "${targets[@]}"; do
  kept="fuzz/corpus/$target"
  work="$build/corpus/$target"
  mkdir -p "$kept" "$work"
  echo "== $target: replaying $(find "$kept" -type f | wc -l) kept inputs"
  if [ -n "$(find "$kept" -type f)" ]; then
    find "$kept" -type f -print0 | xargs -0 "$build/fuzz/$target" >/dev/null 2>&1 ||
      { echo "$target: a kept input fails"; find "$kept" -type f -print0 |
          xargs -0 "$build/fuzz/$target"; status=1; continue; }
  fi
  echo "== $target: fuzzing for $seconds s"
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$kept/" -print_final_stats=1 "$work" "$kept" 2>&1 | tail -n 12 ||
    { echo "$target: crashed; the input is kept in $kept/"; status=1; }
done
exit $status
