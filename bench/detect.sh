#!/usr/bin/env bash
# Detection benchmark: builds the verdict program (Release, in build-bench like run.sh) and runs
# bench/detect.py over pages in every shipped charset, beside uchardet, enca, chardet and
# charset-normalizer, then over files that are not 8-bit text, which must all be left alone.
#   BENCH_BUILD   build folder (default: build-bench in the repository)
#   PYTHON        the Python that has Debian's python3-chardet and python3-charset-normalizer
#                 (default: /usr/bin/python3)
#   Arguments go to detect.py (--pages N, --keep DIR, --seed N, --non-text N).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
if [[ ! -f $BUILD/CMakeCache.txt ]]; then
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVELTORIN_TESTS=OFF \
    -DVELTORIN_GUI=OFF >/dev/null
fi
cmake --build "$BUILD" -j4 --target veltorin_detect_verdicts >/dev/null
command -v uchardet >/dev/null || echo "uchardet missing (Debian package uchardet): its column is empty" >&2
command -v enca >/dev/null || echo "enca missing (Debian package enca): its column is empty" >&2
PYTHON=${PYTHON:-/usr/bin/python3}
for module in chardet charset_normalizer; do
  "$PYTHON" -c "import $module" 2>/dev/null ||
    echo "$module missing (Debian package python3-${module//_/-}): its column is empty" >&2
done
exec "$PYTHON" "$ROOT/bench/detect.py" "$BUILD/bin/veltorin_detect_verdicts" "$@"
