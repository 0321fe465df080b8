# bash completion for veltorin-convert: options, the charset names the command lists (from the
# --charset-dir given on the line, if any), the answers of --unknown, folders and files.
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
      COMPREPLY=($(compgen -W "$("$1" "${dir[@]}" --list-charsets 2>/dev/null)" -- "$cur"))
      return
      ;;
    --charset-dir)
      _filedir -d
      return
      ;;
    -u | --unknown)
      COMPREPLY=($(compgen -W 'ask convert skip' -- "$cur"))
      return
      ;;
    -e | --extensions | -j | --jobs)
      return
      ;;
  esac

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '--help --version --charset --charset-dir --list-charsets
      --extensions --subfolders --no-subfolders --backup --no-backup --unknown --dry-run --jobs
      --quiet --skip-utf8' -- "$cur"))
    return
  fi
  _filedir
}
complete -F _veltorin_convert veltorin-convert
