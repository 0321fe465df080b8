#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14 under AddressSanitizer and UndefinedBehaviorSanitizer
# and runs each, all at once, for FUZZ_SECONDS (default 60), starting from its committed corpus.
# New inputs go to the build folder, never into the committed corpus. A target that finds a
# failure leaves the input in <build>/artifacts and the script exits non-zero.
#
#   FUZZ_SECONDS    seconds per target (default 60)
#   FUZZ_BUILD_DIR  where to build and keep the run's corpus (default build-fuzz in the repo)
#   FUZZ_TARGETS    which targets (default "charset converter settings")
#   FUZZ_CXX        the compiler (default clang++-14)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
cxx=${FUZZ_CXX:-clang++-14}
read -r -a targets <<<"${FUZZ_TARGETS:-charset converter settings}"

mkdir -p "$out/obj" "$out/artifacts"
common=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fno-sanitize-recover=all -I"$root" -I"$here")
instrument=(-fsanitize=fuzzer-no-link,address,undefined)

echo "== Building fuzz targets in $out with $cxx"
# The engine and the settings code, compiled once with coverage for every target.
sources=("$root"/fs/*.cpp "$root"/engine/*.cpp "$root"/settings/*.cpp "$root"/window/*.cpp)
objects=()
pids=()
for source in "${sources[@]}"; do
  object="$out/obj/$(basename "$(dirname "$source")")_$(basename "$source" .cpp).o"
  objects+=("$object")
  "$cxx" "${common[@]}" "${instrument[@]}" -c "$source" -o "$object" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
for target in "${targets[@]}"; do
  "$cxx" "${common[@]}" -fsanitize=fuzzer,address,undefined "$here/${target}_fuzzer.cpp" \
    "${objects[@]}" -o "$out/${target}_fuzzer"
done

# Longer inputs only slow the converter and the settings file down without reaching new code.
declare -A max_len=([charset]=4096 [converter]=8192 [settings]=8192)

echo "== Fuzzing ${targets[*]} for ${seconds}s each"
declare -A runs
for target in "${targets[@]}"; do
  mkdir -p "$out/corpus/$target"
  # A fixed seed by default, so a run explores the same inputs on every machine (a slower one
  # only fewer of them); FUZZ_SEED=0 lets libFuzzer pick one.
  "$out/${target}_fuzzer" -seed="${FUZZ_SEED:-1}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="${max_len[$target]:-4096}" -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$target-" \
    "$out/corpus/$target" "$here/corpus/$target" >"$out/$target.log" 2>&1 &
  runs[$target]=$!
done

failed=()
for target in "${targets[@]}"; do
  if wait "${runs[$target]}"; then
    echo "$target: $(grep -E 'stat::number_of_executed_units' "$out/$target.log" | tr -s ' ') ok"
  else
    failed+=("$target")
    echo "$target: FAILED (log: $out/$target.log)"
    tail -n 40 "$out/$target.log"
  fi
done
if ((${#failed[@]})); then
  echo "Failing inputs:" "$out"/artifacts/*
  echo "fuzz: $((${#targets[@]} - ${#failed[@]})) passed, ${#failed[@]} failed"
  exit 1
fi
echo "fuzz: ${#targets[@]} passed, 0 failed"
