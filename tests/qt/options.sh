#!/usr/bin/env bash
# Runs the window's program with --help and --version where there is no display at all: both
# are answered before Qt starts. The options the help lists are the man page's OPTIONS.
# Usage: options.sh path/to/bin/veltorin VERSION path/to/veltorin.1
set -euo pipefail

program=${1:?usage: options.sh path/to/bin/veltorin VERSION path/to/veltorin.1}
version=${2:?}
manual=${3:?}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# No X, no Wayland, no platform chosen: Qt could not start here.
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$@"; }

out=$(run --version) || fail "--version exited with $?"
[[ $out == "veltorin $version" ]] || fail "--version printed '$out'"

for flag in --help -h; do
  out=$(run "$flag") || fail "$flag exited with $?"
  [[ $out == "Usage: veltorin "* ]] || fail "$flag printed '$out'"
done
# Asked for both, the help is given.
out=$(run --version --help) || fail "--version --help exited with $?"
[[ $out == "Usage: veltorin "* ]] || fail "--version --help printed '$out'"

# Each option of the help stands in the man page's OPTIONS section, and no other.
listed=$(run --help | sed -n 's/^ \{2,\}\(-[-a-z]*\)\(, \(--[a-z-]*\)\)\{0,1\} .*/\1 \3/p' |
  tr ' ' '\n' | sed '/^$/d' | sort)
[[ -n $listed ]] || fail "the help lists no options"
# The tag line after each .TP of the section.
documented=$(awk '/^\.SH/ { inside = ($2 == "OPTIONS") } inside && tag { print } { tag = inside && /^\.TP/ }' \
  "$manual" | sed 's/^\.BR* //; s/\\-/-/g; s/"//g; s/ *, */\n/g' | sed 's/ .*//' | sed '/^$/d' | sort)
[[ $listed == "$documented" ]] ||
  fail "the help lists $(echo $listed), the man page's OPTIONS $(echo $documented)"
echo "PASS: --help and --version without a display"
