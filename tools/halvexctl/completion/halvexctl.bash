# bash completion for halvexctl. The commands, their sub-commands and their
# options come from halvexctl's own --help at the moment of completion, so
# they are always those of the program installed.

_halvexctl_help() {  # the help of the command named so far
  local program=$1
  shift
  "$program" "$@" --help 2>/dev/null || "$program" --help 2>/dev/null
}

_halvexctl() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  case $prev in
    -f) COMPREPLY=($(compgen -f -- "$cur")) && return ;;
    -c) return ;;
  esac
  local words=() i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -c | -f) ((i++)) ;;
      -*) ;;
      *) words+=("${COMP_WORDS[i]}") ;;
    esac
  done
  local help
  help=$(_halvexctl_help "${COMP_WORDS[0]}" "${words[@]}")
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(grep -oE '^ +(-[a-zA-Z],)?--?[a-z][a-z-]*' <<<"$help" | sed -E 's/^ +//; s/,/ /')" -- "$cur"))
    return
  fi
  local subcommands
  subcommands=$(awk '/^Subcommands:/ { on = 1; next } on && /^$/ { exit } on && /^  [a-z]/ { print $1 }' <<<"$help")
  if [[ -n $subcommands ]]; then
    COMPREPLY=($(compgen -W "$subcommands" -- "$cur"))
  elif grep -q '^  PORT' <<<"$help"; then
    COMPREPLY=($(compgen -W "main a b 12 all" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}
complete -F _halvexctl halvexctl
