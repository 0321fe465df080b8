#!/usr/bin/env bash
# Speed and memory of the engine and of veltorin-convert, each measured side by side with cp
# (and with GNU recode and ICU uconv where installed) in the same run. Prints one table.
#
#   bench/run.sh                      # full run, about 7 minutes here
#   BENCH_SPARSE_MIB=32 BENCH_DENSE_MIB=8 BENCH_RSS_MIB=64 BENCH_PAGES=2000 BENCH_REPEAT=1 \
#     bench/run.sh                    # quick run
#
# Needs /usr/bin/time (Debian package time) for the memory rows; recode and uconv (packages
# recode, icu-devtools) only for their own rows.
#
# Settings (environment):
#   BENCH_BUILD      build folder (default: build-bench in the repository; made Release if new)
#   BENCH_RAM_DIR    a folder on a RAM file system (default /dev/shm)
#   BENCH_DISK_DIR   a folder on the disk (default: bench-data inside the build folder)
#   BENCH_SPARSE_MIB size of the file with 2% high bytes (256)
#   BENCH_DENSE_MIB  size of the file with 30% high bytes (64)
#   BENCH_RSS_MIB    size of the file for the peak memory row (1024)
#   BENCH_PAGES      pages in the tree (20000), BENCH_PAGE_KIB their size (8)
#   BENCH_ROWS       "lists" for the --files-from, --json and --progress rows alone, "auto"
#                    for the -c auto rows alone, "migration" for the --markup and --to rows
#                    alone, "files" for the rows of one large file (veltorin-convert on RAM, the
#                    disk rows, the peak memory) alone (all)
#   BENCH_FILE_RUNS  runs of cp and of veltorin-convert each for the rows of one large file,
#                    the medians count (11)
#   BENCH_LIST_NAMES pages of the tree for the --files-from, --json and --progress rows
#                    (200000), BENCH_LIST_PAGE_KIB their size (1)
#   BENCH_REPEAT     runs per row, the best one counts (3)
#   BENCH_AUTO_RUNS  runs of each for the -c auto rows, the medians count (15)
#   BENCH_TOOL_REPEAT  runs per recode and uconv row (1: they are slow)
#   BENCH_TOOLS      0 leaves out the recode and uconv rows (1)
# Throughput is the input's size over the wall time, in MB/s (10^6 bytes a second); the ratio
# is ours over the reference, so higher is better everywhere.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
RAM_BASE=${BENCH_RAM_DIR:-/dev/shm}
DISK_BASE=${BENCH_DISK_DIR:-$BUILD/bench-data}
SPARSE_MIB=${BENCH_SPARSE_MIB:-256}
DENSE_MIB=${BENCH_DENSE_MIB:-64}
RSS_MIB=${BENCH_RSS_MIB:-1024}
PAGES=${BENCH_PAGES:-20000}
PAGE_KIB=${BENCH_PAGE_KIB:-8}
LIST_NAMES=${BENCH_LIST_NAMES:-200000}
ROW_SET=${BENCH_ROWS:-all}
LIST_PAGE_KIB=${BENCH_LIST_PAGE_KIB:-1}
REPEAT=${BENCH_REPEAT:-3}
AUTO_RUNS=${BENCH_AUTO_RUNS:-15}
FILE_RUNS=${BENCH_FILE_RUNS:-11}
TOOL_REPEAT=${BENCH_TOOL_REPEAT:-1}
TOOLS=${BENCH_TOOLS:-1}
CPUS=$(nproc)

log() { printf '%s\n' "$*" >&2; }

# --- build -------------------------------------------------------------------------------------
if [[ ! -f $BUILD/CMakeCache.txt ]]; then
  log "configuring $BUILD (Release)"
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVELTORIN_TESTS=OFF \
    -DVELTORIN_GUI=OFF -DVELTORIN_BENCH_OPTIONS=ON >/dev/null
elif ! grep -q '^VELTORIN_BENCH_OPTIONS:BOOL=ON$' "$BUILD/CMakeCache.txt"; then
  # The benchmark's own options (--no-folder-affinity) are in a build made for it only.
  cmake "$BUILD" -DVELTORIN_BENCH_OPTIONS=ON >/dev/null
fi
if ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$BUILD/CMakeCache.txt"; then
  log "warning: $BUILD is not a Release build; the figures will be low"
fi
log "building the benchmark programs in $BUILD"
cmake --build "$BUILD" -j8 --target veltorin_bench_convert veltorin_make_pages >/dev/null
BIN=$BUILD/bin
CLI=""
if cmake --build "$BUILD" -j8 --target veltorin-convert >/dev/null 2>&1 &&
  [[ -x $BIN/veltorin-convert ]]; then
  CLI=$BIN/veltorin-convert
else
  log "veltorin-convert does not build here: its rows say \"not built\""
fi
RECODE="" UCONV=""
if [[ $TOOLS == 1 ]]; then
  RECODE=$(command -v recode || true)
  UCONV=$(command -v uconv || true)
fi

# --- folders -----------------------------------------------------------------------------------
RAM=$(mktemp -d "$RAM_BASE/veltorin-bench.XXXXXX")
mkdir -p "$DISK_BASE"
DISK=$(mktemp -d "$DISK_BASE/veltorin-bench.XXXXXX")
cleanup() { rm -rf "$RAM" "$DISK"; }
trap cleanup EXIT
fs_type() { df --output=fstype "$1" | tail -n 1; }
if [[ $(fs_type "$RAM") != tmpfs ]]; then log "warning: $RAM is not on tmpfs"; fi
if [[ $(fs_type "$DISK") == tmpfs ]]; then log "warning: $DISK is on tmpfs, not a disk"; fi

# --- timing helpers ----------------------------------------------------------------------------
now() { printf '%s' "${EPOCHREALTIME/,/.}"; }
# Seconds that "$@" takes; its output goes to $RAM/out.log.
# TIMED_SKIPS=1: exit status 1 (a file skipped) counts as a run too.
timed() {
  local start end status=0
  start=$(now)
  "$@" >"$RAM/out.log" 2>&1 || status=$?
  end=$(now)
  if [[ $status -ne 0 && ($status -ne 1 || -z ${TIMED_SKIPS:-}) ]]; then
    log "failed: $*"
    cat "$RAM/out.log" >&2
    return 1
  fi
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", e - s }'
}
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (v[int((NR + 1) / 2)] + v[int(NR / 2) + 1]) / 2 }'; }
mbps() { awk -v n="$1" -v t="$2" 'BEGIN { printf "%.0f", n / t / 1e6 }'; }
size_of() { stat -c %s "$1"; }
tree_bytes() { find "$1" -type f -printf '%s\n' | awk '{ n += $1 } END { print n + 0 }'; }
# Flushes what earlier steps left dirty on the file system of $1, so no run pays for it.
settle() { sync -f "$1"; }

ROWS=()
row() { ROWS+=("$(printf '%s\t' "$@")"); }
# A measured row: case, size text, our MB/s, reference name, reference MB/s, target ratio (or -).
ratio_row() {
  local name=$1 size=$2 ours=$3 refname=$4 ref=$5 target=$6 ratio verdict
  ratio=$(awk -v a="$ours" -v b="$ref" 'BEGIN { printf "%.2f", a / b }')
  if [[ $target == - ]]; then
    verdict=-
  else
    verdict=$(awk -v r="$ratio" -v t="$target" 'BEGIN { print (r + 0 >= t + 0) ? "pass" : "FAIL" }')
    target=">= $target"
  fi
  row "$name" "$size" "$ours" "$ref ($refname)" "$ratio" "$target" "$verdict"
}
not_built_row() { row "$1" "$2" "not built" "-" "-" "$3" "-"; }

# --- converters, each converting the files named in place ----------------------------------------
engine_convert() { "$BIN/veltorin_bench_convert" "$@"; }
cli_convert() { "$CLI" -c CP1252 --unknown convert "$@"; }
recode_convert() { "$RECODE" -f -d cp1252/..html "$@"; }
uconv_convert() {
  local f
  for f in "$@"; do
    "$UCONV" -f cp1252 -t ascii --callback escape-xml-dec -o "$f.uconv" "$f" || return 1
    mv "$f.uconv" "$f"
  done
}
# The same over every page of a tree, spread over all processors.
tree_with() {
  local fn=$1 tree=$2
  find "$tree" -type f -name '*.html' -print0 |
    xargs -0 -n 64 -P "$CPUS" bash -c "$fn \"\$@\"" _
}
# Timed commands may run in a child shell, and xargs runs the tree converters in many.
export -f engine_convert cli_convert recode_convert uconv_convert tree_with
export BIN CLI RECODE UCONV CPUS

# --- single files --------------------------------------------------------------------------------
# Removes $2 (and a FILE.BAK beside it), then copies $1 there unless $1 is empty.
renew() {
  rm -rf "$2" "$2.BAK"
  if [[ -n $1 ]]; then cp -r "$1" "$2"; fi
}
# "sync" (or "sync -f" for a tree) when flush=1, else nothing.
sync_when() { if [[ $1 == 1 ]]; then printf '%s' "$2"; fi; }
# The lowest of REPEAT timings of "$@", in seconds. Before each run `renew $from $to` makes the
# run's input and what earlier steps left dirty on the file system of $dir is flushed. With a
# sync command ("sync", "sync -f") the last argument of "$@" is flushed by it inside the timing.
best_seconds() {
  local dir=$1 sync_cmd=$2 from=$3 to=$4 best="" t i
  shift 4
  for ((i = 0; i < ${RUNS:-$REPEAT}; i++)); do
    renew "$from" "$to"
    settle "$dir"
    if [[ -n $sync_cmd ]]; then
      t=$(timed bash -c '"$@" && '"$sync_cmd"' "${@: -1}"' _ "$@")
    else
      t=$(timed "$@")
    fi
    best=$(min "$best" "$t")
  done
  renew "" "$to"
  printf '%s' "$best"
}

# Best throughput of converting a fresh copy of $src in $dir with "$@", best of REPEAT runs.
# With flush=1 the converted file is flushed inside the timing (for tools that do not flush).
file_speed() {
  local src=$1 dir=$2 flush=$3
  shift 3
  local work=$dir/work.html
  mbps "$(size_of "$src")" \
    "$(best_seconds "$dir" "$(sync_when "$flush" sync)" "$src" "$work" "$@" "$work")"
}
# cp of $src into $dir, with sync of the copy when flush=1.
cp_speed() {
  local src=$1 dir=$2 flush=$3
  local copy=$dir/copy.html
  mbps "$(size_of "$src")" \
    "$(best_seconds "$dir" "$(sync_when "$flush" sync)" "" "$copy" cp "$src" "$copy")"
}

# Rows for one file: the engine against cp, then recode and uconv against the same cp figure.
file_rows() {
  local label=$1 src=$2 dir=$3 flush=$4 target=$5
  local refname=cp size ref ours
  [[ $flush == 1 ]] && refname="cp+sync"
  size="$(($(size_of "$src") >> 20)) MiB"
  log "measuring: $label"
  ref=$(cp_speed "$src" "$dir" "$flush")
  ours=$(file_speed "$src" "$dir" 0 engine_convert)
  ratio_row "engine, $label" "$size" "$ours" "$refname" "$ref" "$target"
  # The batch command flushes on its own as well: on the disk it is held to the same target.
  if [[ $flush == 1 && -n $CLI ]]; then
    ratio_row "veltorin-convert, $label" "$size" "$(file_speed "$src" "$dir" 0 cli_convert)" \
      "$refname" "$ref" "$target"
  fi
  if [[ -n $RECODE ]]; then
    ratio_row "recode, $label" "$size" "$(RUNS=$TOOL_REPEAT file_speed "$src" "$dir" "$flush" recode_convert)" \
      "$refname" "$ref" -
  fi
  if [[ -n $UCONV ]]; then
    ratio_row "uconv, $label" "$size" "$(RUNS=$TOOL_REPEAT file_speed "$src" "$dir" "$flush" uconv_convert)" \
      "$refname" "$ref" -
  fi
}

# Peak resident memory of converting a copy of $src with "$@", in MiB.
peak_rss() {
  local src=$1 work=$RAM/rss.html
  shift
  rm -f "$work" "$work.BAK"
  cp "$src" "$work"
  /usr/bin/time -f '%M' -o "$RAM/rss.txt" "$@" "$work" >/dev/null 2>"$RAM/rss.err" || {
    cat "$RAM/rss.err" >&2
    return 1
  }
  rm -f "$work" "$work.BAK"
  awk '{ printf "%.1f", $1 / 1024 }' "$RAM/rss.txt"
}
rss_row() {
  local name=$1 src=$2 target=$3 rss verdict
  shift 3
  if [[ ! -x /usr/bin/time ]]; then
    row "$name" "$(($(size_of "$src") >> 20)) MiB" "no /usr/bin/time" "-" "-" "-" "-"
    return
  fi
  rss=$(peak_rss "$src" "$@")
  verdict=-
  if [[ $target != - ]]; then
    verdict=$(awk -v r="$rss" -v t="$target" 'BEGIN { print (r + 0 < t + 0) ? "pass" : "FAIL" }')
    target="< $target MiB"
  fi
  row "$name" "$(($(size_of "$src") >> 20)) MiB" "RSS $rss MiB" "-" "-" "$target" "$verdict"
}

# veltorin-convert on one file in place against cp of the same file in the same folder, taking
# turns FILE_RUNS times, each on a fresh copy; the medians count: on a shared machine one best
# run says little. "$@": environment settings for our runs (VELTORIN_SIMD=baseline).
cli_file_row() {
  local label=$1 src=$2 dir=$3 target=$4
  shift 4
  local size="$(($(size_of "$src") >> 20)) MiB"
  if [[ -z $CLI ]]; then
    not_built_row "veltorin-convert, $label" "$size" ">= $target"
    return 0
  fi
  local work=$dir/work.html copy=$dir/copy.html i t bytes
  local -a ours=() copies=()
  log "measuring: veltorin-convert, $label ($FILE_RUNS runs of each)"
  for ((i = 0; i < FILE_RUNS; i++)); do
    renew "" "$copy"
    settle "$dir"
    t=$(timed cp "$src" "$copy") || return 1
    copies+=("$t")
    renew "$src" "$work"
    settle "$dir"
    t=$(timed env "$@" "$CLI" -c CP1252 --no-backup --unknown convert -q "$work") || return 1
    ours+=("$t")
  done
  renew "" "$work"
  renew "" "$copy"
  bytes=$(size_of "$src")
  ratio_row "veltorin-convert, $label" "$size" "$(mbps "$bytes" "$(median "${ours[@]}")")" cp \
    "$(mbps "$bytes" "$(median "${copies[@]}")")" "$target"
}
# The rows of one large file through veltorin-convert: both pages on RAM, the 2% one with the
# baseline vector instructions too, and the peak memory.
cli_file_rows() {
  cli_file_row "one file, RAM, 2% high, medians" "$RAM/sparse.html" "$RAM" 0.9
  cli_file_row "one file, RAM, 2% high, baseline SIMD, medians" "$RAM/sparse.html" "$RAM" - \
    VELTORIN_SIMD=baseline
  cli_file_row "one file, RAM, 30% high, medians" "$RAM/dense.html" "$RAM" 0.35
}

# --- trees ---------------------------------------------------------------------------------------
tree_speed() {
  local src=$1 dir=$2 flush=$3
  shift 3
  local work=$dir/work-tree
  mbps "$(tree_bytes "$src")" \
    "$(best_seconds "$dir" "$(sync_when "$flush" "sync -f")" "$src" "$work" "$@" "$work")"
}
cp_tree_speed() {
  local src=$1 dir=$2 flush=$3
  local copy=$dir/copy-tree
  mbps "$(tree_bytes "$src")" \
    "$(best_seconds "$dir" "$(sync_when "$flush" "sync -f")" "" "$copy" cp -r "$src" "$copy")"
}
tree_rows() {
  local label=$1 src=$2 dir=$3 flush=$4 target=$5
  local refname="cp -r" size ref ours
  [[ $flush == 1 ]] && refname="cp -r+sync"
  size="$PAGES pages, $(($(tree_bytes "$src") >> 20)) MiB"
  log "measuring: tree, $label"
  ref=$(cp_tree_speed "$src" "$dir" "$flush")
  if [[ -n $CLI ]]; then
    ours=$(tree_speed "$src" "$dir" 0 "$CLI" -c CP1252 --unknown convert)
    # Every page must have been converted, or the figure means nothing.
    if ! tail -n 1 "$RAM/out.log" | grep -q "^$PAGES converted, 0 unchanged, 0 skipped, 0 failed"; then
      log "veltorin-convert did not convert every page: $(tail -n 1 "$RAM/out.log")"
      return 1
    fi
    ratio_row "veltorin-convert, $label" "$size" "$ours" "$refname" "$ref" "$target"
  else
    not_built_row "veltorin-convert, $label" "$size" ">= $target"
  fi
  if [[ -n $RECODE ]]; then
    ratio_row "recode -P$CPUS, $label" "$size" \
      "$(RUNS=$TOOL_REPEAT tree_speed "$src" "$dir" "$flush" tree_with recode_convert)" "$refname" "$ref" -
  fi
  if [[ -n $UCONV ]]; then
    ratio_row "uconv -P$CPUS, $label" "$size" \
      "$(RUNS=$TOOL_REPEAT tree_speed "$src" "$dir" "$flush" tree_with uconv_convert)" "$refname" "$ref" -
  fi
}

# What keeping the workers to different folders gains: the same tree run as it ships, against a
# run in which a free worker takes the next batch wherever it is.
affinity_row() {
  local label=$1 src=$2 dir=$3
  [[ -n $CLI ]] || return 0
  local size="$PAGES pages, $(($(tree_bytes "$src") >> 20)) MiB" with without
  log "measuring: tree without folder affinity, $label"
  without=$(tree_speed "$src" "$dir" 0 "$CLI" -c CP1252 --unknown convert --no-folder-affinity)
  with=$(tree_speed "$src" "$dir" 0 "$CLI" -c CP1252 --unknown convert)
  ratio_row "veltorin-convert, a worker a folder, $label" "$size" "$with" "any folder" "$without" -
}

# A table for each page from its own evidence (-c auto) against the run with the table named.
# The two runs take turns AUTO_RUNS times, each on a fresh copy, and the medians count: the
# ratio of two bests moves by a tenth from one set of runs to the next on a busy machine.
# `unsure`: the pages may hold some whose verdict is not sure enough, which -c auto skips.
auto_row() {
  local label=$1 src=$2 dir=$3 unsure=${4:-}
  [[ -n $CLI ]] || return 0
  local size="$PAGES pages, $(($(tree_bytes "$src") >> 20)) MiB" work=$dir/work-tree i t
  local -a named=() chosen=()
  log "measuring: tree with -c auto, $label ($AUTO_RUNS runs of each)"
  for ((i = 0; i < AUTO_RUNS; i++)); do
    renew "$src" "$work"
    settle "$dir"
    t=$(timed "$CLI" -c CP1252 --unknown convert "$work") || return 1
    named+=("$t")
    renew "$src" "$work"
    settle "$dir"
    t=$(TIMED_SKIPS=$unsure timed "$CLI" -c auto --unknown convert "$work") || return 1
    chosen+=("$t")
    # Every page must have been converted (or skipped as unsure, where that is expected), or the
    # figure means nothing.
    local summary converted skipped
    local counts='^\([0-9]*\) converted, 0 unchanged, \([0-9]*\) skipped, 0 failed$'
    summary=$(tail -n 1 "$RAM/out.log")
    converted=$(sed -n "s/$counts/\1/p" <<<"$summary")
    skipped=$(sed -n "s/$counts/\2/p" <<<"$summary")
    if [[ -z $converted || $((converted + skipped)) -ne $PAGES ||
      ($skipped -ne 0 && -z $unsure) ]]; then
      log "-c auto did not convert every page: $summary"
      return 1
    fi
  done
  renew "" "$work"
  local bytes
  bytes=$(tree_bytes "$src")
  # At most 1.25 times the plain run's time on the RAM file system, 1.1 times on the disk.
  local target=0.80
  [[ $dir == "$DISK" ]] && target=0.91
  ratio_row "veltorin-convert -c auto, $label" "$size" "$(mbps "$bytes" "$(median "${chosen[@]}")")" \
    "-c CP1252" "$(mbps "$bytes" "$(median "${named[@]}")")" "$target"
}

# Two runs of the batch command over fresh copies of one tree, taking turns AUTO_RUNS times; the
# medians count. Row: `label`, the second run (`ours`, its options in `$2`) against the first
# (`$1`), `target` the ratio of their speeds.
pair_row() {
  local label=$1 refname=$2 src=$3 dir=$4 target=$5
  shift 5
  local -a reference=() ours=()
  local split i t
  # The options: the reference's, "--", ours.
  for ((split = 1; split <= $#; split++)); do [[ ${!split} == -- ]] && break; done
  local -a first=("${@:1:split-1}") second=("${@:split+1}")
  [[ -n $CLI ]] || return 0
  local size="$(find "$src" -type f | wc -l) pages, $(($(tree_bytes "$src") >> 20)) MiB"
  local work=$dir/work-tree
  log "measuring: $label ($AUTO_RUNS runs of each)"
  for ((i = 0; i < AUTO_RUNS; i++)); do
    renew "$src" "$work"
    settle "$dir"
    t=$(TIMED_SKIPS=1 timed "$CLI" "${first[@]}" --unknown convert "$work") || return 1
    reference+=("$t")
    renew "$src" "$work"
    settle "$dir"
    t=$(TIMED_SKIPS=1 timed "$CLI" "${second[@]}" --unknown convert "$work") || return 1
    ours+=("$t")
  done
  renew "" "$work"
  local bytes
  bytes=$(tree_bytes "$src")
  ratio_row "$label" "$size" "$(mbps "$bytes" "$(median "${ours[@]}")")" "$refname" \
    "$(mbps "$bytes" "$(median "${reference[@]}")")" "$target"
}

# A site's migration: where bytes stand in a page (--markup) and UTF-8 output (--to), each
# against the run without it, on a tree whose pages have a style sheet and a script, on large
# files, with -c auto on pages of real text; and the peak memory of UTF-8 output.
migration_rows() {
  [[ -n $CLI ]] || return 0
  "$BIN/veltorin_make_pages" scripted-tree "$RAM/scripted" "$PAGES" $((PAGE_KIB << 10)) 0.02 >&2
  pair_row "veltorin-convert --markup html, RAM, scripts and styles" "--markup none" \
    "$RAM/scripted" "$RAM" 0.9 -c CP1252 --markup none -- -c CP1252 --markup html
  pair_row "veltorin-convert --to utf-8, RAM, scripts and styles" "--to entities" \
    "$RAM/scripted" "$RAM" 1.0 -c CP1252 -- -c CP1252 --to utf-8
  rm -rf "$RAM/scripted"
  local label src mib
  for label in "2% high:0.02:$SPARSE_MIB" "30% high:0.30:$DENSE_MIB"; do
    IFS=: read -r label fraction mib <<<"$label"
    src=$RAM/migration.html
    "$BIN/veltorin_make_pages" file "$src" $((mib << 20)) "$fraction" >&2
    log "measuring: one file to UTF-8, $label"
    ratio_row "veltorin-convert --to utf-8, one file, RAM, $label" "$mib MiB" \
      "$(file_speed "$src" "$RAM" 0 cli_convert --to utf-8)" "--to entities" \
      "$(file_speed "$src" "$RAM" 0 cli_convert)" 1.0
    rm -f "$src"
  done
  if python3 "$ROOT/bench/text_tree.py" "$RAM/text-tree" "$PAGES" "$PAGE_KIB" 2>/dev/null; then
    pair_row "veltorin-convert -c auto --to utf-8, RAM, real text" "-c CP1252" \
      "$RAM/text-tree" "$RAM" - -c CP1252 -- -c auto --to utf-8
    pair_row "veltorin-convert -c auto --to utf-8, RAM, real text" "-c auto" \
      "$RAM/text-tree" "$RAM" - -c auto -- -c auto --to utf-8
    rm -rf "$RAM/text-tree"
  fi
  log "measuring: peak memory of UTF-8 output"
  "$BIN/veltorin_make_pages" file "$RAM/large.html" $((RSS_MIB << 20)) 0.02 >&2
  rss_row "veltorin-convert --to utf-8, peak memory" "$RAM/large.html" 64 \
    "$CLI" -c CP1252 --to utf-8 --unknown convert --no-backup
  rss_row "veltorin-convert --to entities, peak memory" "$RAM/large.html" 64 \
    "$CLI" -c CP1252 --unknown convert --no-backup
  rm -f "$RAM/large.html"
}

# --- the options of large runs --------------------------------------------------------------------
# A run of the tree's files named by --files-from, one with --json and one with the status line
# drawn, each against the plain folder run of the same files in the same run.
list_rows() {
  local src=$1 dir=$2 target=$3
  local work=$dir/work-tree list=$RAM/names.txt size bytes
  (cd "$src" && find . -type f -name '*.html' | LC_ALL=C sort) | sed "s|^\.|$work|" >"$list"
  local names
  names=$(wc -l <"$list")
  bytes=$(tree_bytes "$src")
  size="$names pages, $((bytes >> 20)) MiB"
  # Every run must convert the same pages as the folder run (a page may, by chance, hold no high
  # byte), or the figure means nothing.
  local wanted=""
  all_converted() {
    local got
    got=$(grep -ao '[0-9]* converted, [0-9]* unchanged, 0 skipped, 0 failed' "$RAM/out.log" ||
      grep -ao '"converted":[0-9]*,"unchanged":[0-9]*,"skipped":0,"failed":0' "$RAM/out.log" |
      tr -dc '0-9,' | awk -F, '{ printf "%s converted, %s unchanged, 0 skipped, 0 failed", $1, $2 }')
    [[ -z $wanted ]] && wanted=$got
    if [[ -z $got || $got != "$wanted" ]]; then
      log "veltorin-convert did not convert every page: $(tail -c 300 "$RAM/out.log")"
      return 1
    fi
  }
  # The folder run before and after the others, its best figure the reference: the first runs
  # of a tree this size can be slower for the file system's caches.
  local plain files json progress
  log "measuring: $names pages, folder run"
  plain=$(best_seconds "$dir" "" "$src" "$work" cli_convert "$work")
  all_converted
  log "measuring: $names pages, --files-from"
  files=$(best_seconds "$dir" "" "$src" "$work" cli_convert --files-from "$list")
  all_converted
  log "measuring: $names pages, --json"
  json=$(best_seconds "$dir" "" "$src" "$work" cli_convert --json "$work")
  all_converted
  log "measuring: $names pages, --progress"
  progress=$(best_seconds "$dir" "" "$src" "$work" cli_convert --progress "$work")
  all_converted
  log "measuring: $names pages, folder run again"
  plain=$(min "$plain" "$(best_seconds "$dir" "" "$src" "$work" cli_convert "$work")")
  all_converted
  plain=$(mbps "$bytes" "$plain")
  ratio_row "veltorin-convert --files-from, RAM" "$size" "$(mbps "$bytes" "$files")" \
    "folder run" "$plain" "$target"
  ratio_row "veltorin-convert --json, RAM" "$size" "$(mbps "$bytes" "$json")" "folder run" \
    "$plain" "$target"
  ratio_row "veltorin-convert --progress, RAM" "$size" "$(mbps "$bytes" "$progress")" \
    "folder run" "$plain" "$target"
  rm -f "$list"
}

# The -c auto rows: the tree of the rows above, and one of real text, each on RAM, where the
# verdicts' processor time shows most, and on the disk, where a tree usually is.
auto_rows() {
  auto_row "RAM, 2% high" "$RAM/tree" "$RAM"
  auto_row "disk, 2% high" "$RAM/tree" "$DISK"
  if python3 "$ROOT/bench/text_tree.py" "$RAM/text-tree" "$PAGES" "$PAGE_KIB" 2>/dev/null; then
    auto_row "RAM, real text" "$RAM/text-tree" "$RAM"
    auto_row "disk, real text" "$RAM/text-tree" "$DISK"
    # The same pages without their label: each verdict from the letters alone.
    rm -rf "$RAM/text-tree"
    python3 "$ROOT/bench/text_tree.py" "$RAM/text-tree" "$PAGES" "$PAGE_KIB" ""
    auto_row "RAM, real text, no label" "$RAM/text-tree" "$RAM" unsure
    auto_row "disk, real text, no label" "$RAM/text-tree" "$DISK" unsure
  else
    log "no pages of real text (python3 and the translations of tools/setup.sh): no row for them"
  fi
  rm -rf "$RAM/text-tree"
}

if [[ $ROW_SET == auto ]]; then
  "$BIN/veltorin_make_pages" tree "$RAM/tree" "$PAGES" $((PAGE_KIB << 10)) 0.02 >&2
  auto_rows
fi

if [[ $ROW_SET == migration ]]; then
  migration_rows
fi

if [[ $ROW_SET == files ]]; then
  "$BIN/veltorin_make_pages" file "$RAM/sparse.html" $((SPARSE_MIB << 20)) 0.02 >&2
  "$BIN/veltorin_make_pages" file "$RAM/dense.html" $((DENSE_MIB << 20)) 0.30 >&2
  cli_file_rows
  # The disk rows, which the work for the RAM rows must not slow.
  cp "$RAM/sparse.html" "$DISK/sparse.html"
  cp "$RAM/dense.html" "$DISK/dense.html"
  rm -f "$RAM/sparse.html" "$RAM/dense.html"
  settle "$DISK"
  file_rows "disk, 2% high" "$DISK/sparse.html" "$DISK" 1 0.8
  file_rows "disk, 30% high" "$DISK/dense.html" "$DISK" 1 -
  log "measuring: peak memory"
  "$BIN/veltorin_make_pages" file "$RAM/large.html" $((RSS_MIB << 20)) 0.02 >&2
  [[ -n $CLI ]] && rss_row "veltorin-convert, peak memory" "$RAM/large.html" 64 \
    "$CLI" -c CP1252 --unknown convert --no-backup -q
  rm -f "$RAM/large.html"
fi

if [[ $ROW_SET == all ]]; then
  # --- inputs --------------------------------------------------------------------------------------
  log "making the inputs"
  "$BIN/veltorin_make_pages" file "$RAM/sparse.html" $((SPARSE_MIB << 20)) 0.02 >&2
  "$BIN/veltorin_make_pages" file "$RAM/dense.html" $((DENSE_MIB << 20)) 0.30 >&2
  "$BIN/veltorin_make_pages" tree "$RAM/tree" "$PAGES" $((PAGE_KIB << 10)) 0.02 >&2
  cp "$RAM/sparse.html" "$DISK/sparse.html"
  cp "$RAM/dense.html" "$DISK/dense.html"
  cp -r "$RAM/tree" "$DISK/tree"
  settle "$DISK"

  # --- the rows ------------------------------------------------------------------------------------
  file_rows "RAM, 2% high" "$RAM/sparse.html" "$RAM" 0 0.6
  file_rows "RAM, 30% high" "$RAM/dense.html" "$RAM" 0 0.3
  cli_file_rows
  file_rows "disk, 2% high" "$DISK/sparse.html" "$DISK" 1 0.8
  file_rows "disk, 30% high" "$DISK/dense.html" "$DISK" 1 -

  log "measuring: peak memory"
  rm -f "$RAM/dense.html" "$DISK/dense.html"
  "$BIN/veltorin_make_pages" file "$RAM/large.html" $((RSS_MIB << 20)) 0.02 >&2
  rss_row "engine, peak memory" "$RAM/large.html" 64 "$BIN/veltorin_bench_convert"
  [[ -n $CLI ]] && rss_row "veltorin-convert, peak memory" "$RAM/large.html" 64 \
    "$CLI" -c CP1252 --unknown convert --no-backup -q
  [[ -n $RECODE ]] && rss_row "recode, peak memory" "$RAM/large.html" - "$RECODE" -f -d cp1252/..html
  [[ -n $UCONV ]] && rss_row "uconv, peak memory" "$RAM/large.html" - \
    "$UCONV" -f cp1252 -t ascii --callback escape-xml-dec -o "$RAM/rss.out"
  rm -f "$RAM/large.html" "$RAM/rss.out"

  tree_rows "RAM, 2% high" "$RAM/tree" "$RAM" 0 1.0
  tree_rows "disk, 2% high" "$DISK/tree" "$DISK" 1 0.67
  affinity_row "RAM, 2% high" "$RAM/tree" "$RAM"
  auto_rows
  affinity_row "disk, 2% high" "$DISK/tree" "$DISK"
  migration_rows

fi

if [[ -n $CLI && $ROW_SET != auto && $ROW_SET != migration && $ROW_SET != files ]]; then
  rm -rf "$RAM/tree"  # room on the RAM file system
  "$BIN/veltorin_make_pages" tree "$RAM/list-tree" "$LIST_NAMES" $((LIST_PAGE_KIB << 10)) 0.02 >&2
  list_rows "$RAM/list-tree" "$RAM" 0.95
  rm -rf "$RAM/list-tree"
fi


if [[ $ROW_SET == all ]]; then
  log "measuring: one large file through veltorin-convert"
  size="$((SPARSE_MIB)) MiB"
  if [[ -n $CLI ]]; then
    engine=$(file_speed "$RAM/sparse.html" "$RAM" 0 engine_convert)
    ours=$(file_speed "$RAM/sparse.html" "$RAM" 0 cli_convert)
    ratio_row "veltorin-convert, one file, RAM, 2% high" "$size" "$ours" engine "$engine" 0.9
  else
    not_built_row "veltorin-convert, one file, RAM, 2% high" "$size" ">= 0.9"
  fi

fi

# --- the table -----------------------------------------------------------------------------------
printf '\nVeltorin benchmarks: %s processors, %s\n' "$CPUS" "$(uname -sr)"
printf 'RAM: %s (%s), disk: %s (%s); best of %s runs a row (recode, uconv: %s; -c auto: medians of %s\n' \
  "$RAM_BASE" "$(fs_type "$RAM")" "$DISK_BASE" "$(fs_type "$DISK")" "$REPEAT" "$TOOL_REPEAT" "$AUTO_RUNS"
printf 'runs each, the two taking turns)\n\n'
{
  printf 'case\tsize\tMB/s\treference MB/s\tratio\ttarget\tresult\t\n'
  printf '%s\n' "${ROWS[@]}"
} | awk -F '\t' '
  {
    for (i = 1; i < NF; i++) {
      cell[NR, i] = $i
      if (length($i) > width[i]) width[i] = length($i)
    }
    if (NF - 1 > cols) cols = NF - 1
  }
  END {
    for (r = 1; r <= NR; r++) {
      line = ""
      for (i = 1; i < cols; i++) line = line sprintf("%-" width[i] "s  ", cell[r, i])
      print line cell[r, cols]
    }
  }'
