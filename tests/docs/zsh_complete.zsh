# Prints what zsh's completion system offers for a command line, one match
# a line: a zsh under a pseudo-terminal (zpty) gets the line and a Tab, and
# its compadd prints the matches instead of listing them.
# Usage: zsh -f zsh_complete.zsh FPATH_DIR 'COMMAND LINE' [DUMP_FILE]
# With DUMP_FILE, compinit keeps its dump there: made on the first run,
# read as it is on later ones (seconds saved on each).
zmodload zsh/zpty || exit 2

zpty z zsh -f -i
# Everything the inner shell prints before the marker is set-up noise.
zpty -w z "PS1= PS2= RPS1=; setopt interactive_comments; unsetopt zle_bracketed_paste"
zpty -w z "fpath=(${(q)1} \$fpath)"
if [[ -n $3 ]]; then
  zpty -w z "autoload -Uz compinit; compinit -u -C -d ${(q)3}"
else
  zpty -w z 'autoload -Uz compinit; compinit -u -D'
fi
zpty -w z "zstyle ':completion:*' list-grouped false; zstyle ':completion:*' insert-tab false"
zpty -w z 'compadd() {
  # Calls that only ask for the matches in an array are passed through.
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return $?; fi
  local -a __hits
  builtin compadd -A __hits "$@"
  builtin compadd "$@"
  local ret=$?
  local -A apre hpre
  zparseopts -E P:=apre p:=hpre
  local h
  for h in $__hits; do print -r -- "<match>$IPREFIX${apre[-P]}${hpre[-p]}$h"; done
  return $ret
}'
zpty -w z 'finish() { print -r -- "<done>"; exit }'
zpty -w z 'zstyle ":completion:*" completer _complete; comppostfuncs=(finish)'
zpty -w z 'print -r -- "<ready>"'
local line
while zpty -r z line; do [[ $line == *'<ready>'* ]] && break; done
zpty -w -n z "$2"$'\t'
local -a matches
while zpty -r z line; do
  line=${line//$'\r'}
  [[ $line == *'<done>'* ]] && break
  [[ $line == *'<match>'* ]] && matches+=(${line#*<match>})
done
zpty -d z
print -rl -- ${(u)matches}
