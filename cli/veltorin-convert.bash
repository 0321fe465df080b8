# bash completion for veltorin-convert: its options, the charset names for -c (from the charset
# folder the command itself reads, so --charset-dir on the line counts), files and folders else.
_veltorin_convert() {
  local cur prev words cword
  _init_completion || return

  case $prev in
  -c | --charset)
    local dir=() i
    for ((i = 1; i < cword; i++)); do
      if [[ ${words[i]} == --charset-dir ]]; then
        dir=(--charset-dir "${words[i + 1]}")
      elif [[ ${words[i]} == --charset-dir=* ]]; then
        dir=("${words[i]}")
      fi
    done
    local IFS=$'\n'
    COMPREPLY=($(compgen -W "auto
$("$1" "${dir[@]}" --list-charsets 2>/dev/null)" -- "$cur"))
    return
    ;;
  --charset-dir)
    _filedir -d
    return
    ;;
  --files-from)
    _filedir
    return
    ;;
  -u | --unknown)
    COMPREPLY=($(compgen -W 'ask convert skip' -- "$cur"))
    return
    ;;
  --to)
    COMPREPLY=($(compgen -W 'entities utf-8' -- "$cur"))
    return
    ;;
  --markup)
    COMPREPLY=($(compgen -W 'html none' -- "$cur"))
    return
    ;;
  -e | --extensions | -j | --jobs | --shard)
    return
    ;;
  esac

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '-c --charset --charset-dir --list-charsets -e --extensions
      --subfolders --no-subfolders --backup --no-backup -u --unknown -n --dry-run -j --jobs
      -q --quiet --skip-utf8 --no-skip-utf8 --files-from -0 --null --shard --json --progress --no-progress
      --restore --detect --to --markup --fix-mixed -h --help --version' -- "$cur"))
    return
  fi
  _filedir
} && complete -F _veltorin_convert veltorin-convert
