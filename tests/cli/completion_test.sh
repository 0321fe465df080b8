#!/usr/bin/env bash
# The bash completion of veltorin-convert: options, the charset names for -c (of the folder the
# line names with --charset-dir, else beside the program), the answers for -u.
#   completion_test.sh COMPLETION_SCRIPT PROGRAM_FOLDER
set -uo pipefail
script=$1
export PATH="$2:$PATH"
# shellcheck source=/dev/null
source /usr/share/bash-completion/bash_completion || exit 1
# shellcheck source=/dev/null
source "$script" || exit 1

tables=$(mktemp -d)
trap 'rm -rf "$tables"' EXIT
touch "$tables/Alpha" "$tables/Beta" "$tables/Alpine"

failures=0
# expect "WANTED" WORD...: completes the last word of the line and compares the sorted answers.
expect() {
  local wanted=$1
  shift
  COMP_WORDS=(veltorin-convert "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _veltorin_convert veltorin-convert "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  if [[ $got != "$wanted" ]]; then
    echo "for: $*"
    echo "  wanted: $wanted"
    echo "  got:    $got"
    failures=$((failures + 1))
  fi
}

expect "--files-from " --files-
expect "--no-backup --no-progress --no-skip-utf8 --no-subfolders " --no-
expect "--shard --skip-utf8 --subfolders " --s
expect "Alpha Alpine " --charset-dir "$tables" -c Al
expect "Alpha Alpine Beta auto " --charset-dir "$tables" --charset ""
expect "auto " --charset-dir "$tables" -c au
expect "convert " -u c
expect "utf-8 " --to u
expect "html none " --markup ""
# Every long option that --help names is offered.
COMP_WORDS=(veltorin-convert --)
COMP_CWORD=1
COMP_LINE="veltorin-convert --"
COMP_POINT=${#COMP_LINE}
COMPREPLY=()
_veltorin_convert veltorin-convert -- veltorin-convert
for option in $(veltorin-convert --help | grep -oE '(^|[ ,])--[a-z0-9-]+' | sed 's/^[ ,]//' | sort -u); do
  if [[ " ${COMPREPLY[*]} " != *" $option "* ]]; then
    echo "--help names $option, the completion does not offer it"
    failures=$((failures + 1))
  fi
done
# Beside the program: the shipped tables.
expect "CP1252 " -c CP1252
((failures == 0)) && echo "all completions as wanted"
exit $((failures > 0))
