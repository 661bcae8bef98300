// Shell completions made from the option table. Each shell offers the same:
// option names (one dash, or two once two are typed), directories for the
// root, names of directories below the root for -exclude's list, numbers
// for -n and -workers, and the units after a number for sizes and ages.
#include "docs/completions.h"

#include <string_view>
#include <vector>

#include "cli/options.h"

namespace sizemole::docs {

namespace {

// The spellings of an option that completion offers with one dash.
std::vector<std::string> singleDash(const OptionSpec& spec) {
  // The help option has a one-letter form here, so "-help" is not among the names offered.
  // zshCompletion and fishCompletion make the same exception themselves, since they do not go
  // through this function; a change to the help spelling has to reach all three.
  if (spec.name == "help") return {"-h"};
  return {"-" + std::string(spec.name)};
}

// An option takes a value exactly when the table gives it a placeholder. The three generators all
// rely on this, so a flag given a placeholder by mistake would make the scripts treat the word
// after it as its value, not as the root.
bool takesValue(const OptionSpec& spec) { return !spec.placeholder.empty(); }

// Text between single quotes in a POSIX shell (bash, zsh).
std::string shQuote(std::string_view s) {
  std::string out = "'";
  // Nothing can be escaped inside POSIX single quotes, so a quote closes the text, adds an escaped
  // quote and opens the text again: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Text between single quotes in fish, which escapes \ and ' inside them.
std::string fishQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// A description inside the brackets of a zsh _arguments spec.
std::string zshDescription(std::string_view s) {
  std::string out;
  for (char c : s) {
    // An unescaped ] would end the description early and leave the rest to be read as part of the
    // spec. This is the inner of two layers: zshCompletion passes the result through shQuote,
    // which keeps the backslashes as they are.
    if (c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string join(const std::vector<std::string>& words, std::string_view sep) {
  std::string out;
  for (const std::string& w : words) {
    // The test is on the text so far, not on the position, so empty words at the front get no
    // separator: "", "a", "b" joined by "|" gives "a|b". The callers here pass words that start
    // with a dash.
    if (!out.empty()) out += sep;
    out += w;
  }
  return out;
}

// The fixed part of the bash script. It uses two variables, __single and __double, and two
// functions, __takes_value and __value (each after the _comp_cmd_sizemole prefix), which
// bashCompletion appends below it. Bash looks them up when completion runs, so their place in the
// text is free but their names must match. Passing "-n =" keeps -name=value as one word; the
// script splits it itself, completes the value and puts "-name=" back before each reply.
constexpr std::string_view kBashHead =
    R"BASH(# bash completion for sizemole                              -*- shell-script -*-
# Generated from sizemole's option table at build time.

# Offers the units after a number, else the suggestions.
# Usage: _comp_cmd_sizemole__units WORD UNITS SUGGESTIONS
_comp_cmd_sizemole__units()
{
    local u
    if [[ $1 =~ ^[0-9]+(\.[0-9]+)?$ ]]; then
        for u in $2; do COMPREPLY+=("$1$u"); done
    else
        for u in $3; do [[ $u == "$1"* ]] && COMPREPLY+=("$u"); done
    fi
}

# Offers the names of the directories in ROOT for the last piece of a
# comma-separated list; hidden ones once the piece starts with a dot.
# Usage: _comp_cmd_sizemole__dirnames WORD ROOT
_comp_cmd_sizemole__dirnames()
{
    local head="" piece=$1 root=${2:-.} dir name
    if [[ $piece == *,* ]]; then
        head=${piece%,*},
        piece=${piece##*,}
    fi
    [[ $root == "~" || $root == "~/"* ]] && root=$HOME${root#\~}
    local pattern="$root/*/"
    [[ $piece == .* ]] && pattern="$root/.*/"
    for dir in $pattern; do
        [[ -d $dir ]] || continue
        name=${dir%/}
        name=${name##*/}
        [[ $name == . || $name == .. ]] && continue
        [[ $name == "$piece"* ]] || continue
        # The list so far stays as typed; the new name is quoted for the shell.
        printf -v name '%q' "$name"
        COMPREPLY+=("$head$name")
    done
}

_comp_cmd_sizemole()
{
    local cur prev words cword
    if declare -F _comp_initialize >/dev/null; then
        _comp_initialize -n = -- "$@" || return
    else
        _init_completion -n = || return
    fi

    # What came before the word: the root, a bare "--" after which everything
    # is positional, and whether the last option waits for its value.
    local i word root="" literal="" pending=""
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        if [[ $pending ]]; then
            pending=""
            [[ $word == -- ]] && literal=1
            continue
        fi
        if [[ $literal || $word != -?* ]]; then
            [[ $root ]] || root=$word
            continue
        fi
        [[ $word == -- ]] && { literal=1; continue; }
        [[ $word == *=* ]] && continue
        _comp_cmd_sizemole__takes_value "$word" && pending=$word
    done

    local option="" value=$cur prefix=""
    if [[ $pending ]]; then
        option=$pending
    elif [[ ! $literal && $cur == -?*=* ]]; then
        option=${cur%%=*}
        value=${cur#*=}
        prefix=$option=
    fi
    if [[ $option ]]; then
        _comp_cmd_sizemole__value "${option#-}" "$value" "$root"
        ((${#COMPREPLY[@]})) && [[ $prefix ]] && COMPREPLY=("${COMPREPLY[@]/#/$prefix}")
        return
    fi

    if [[ ! $literal && $cur == -* ]]; then
        local names=$_comp_cmd_sizemole__single
        [[ $cur == --* ]] && names=$_comp_cmd_sizemole__double
        COMPREPLY=($(compgen -W "$names" -- "$cur"))
        return
    fi

    # One root at most.
    [[ $root ]] && return
    if declare -F _comp_compgen_filedir >/dev/null; then
        _comp_compgen_filedir -d
    else
        _filedir -d
    fi
}
)BASH";

// Writes the function that completes a value, with one case arm for each option that takes one.
// The caller takes one dash off and the case line a second, if there is one, so "-n" and "--n"
// both arrive at the arm "n".
std::string bashValueCase() {
  std::string out =
      "# Offers the values of an option (its name after one dash is taken off).\n"
      "# Usage: _comp_cmd_sizemole__value NAME WORD ROOT\n"
      "_comp_cmd_sizemole__value()\n{\n    case ${1#-} in\n";
  for (const OptionSpec& spec : optionTable()) {
    if (!takesValue(spec)) continue;
    out += "        " + std::string(spec.name) + ")\n            ";
    // There is no default arm, so a new ValueHint needs one here and in the switches of
    // zshCompletion and fishCompletion. In zsh a missing arm would leave the action empty, and the
    // option would be declared as one without a value.
    switch (spec.hint) {
      case ValueHint::number:
        // compgen splits the quoted suggestions at blanks and keeps those that begin with the word
        // typed, which is "$2" in the generated function.
        out += "COMPREPLY=($(compgen -W " + shQuote(spec.suggestions) + " -- \"$2\"))";
        break;
      case ValueHint::workers:
        // The processor count is taken when the user completes, not at build time, so the list
        // fits the machine the script runs on. Without a working nproc it falls back to 1.
        out +=
            "COMPREPLY=($(compgen -W \"$(seq 1 \"$(nproc 2>/dev/null || echo 1)\")\" -- "
            "\"$2\"))";
        break;
      case ValueHint::unitNumber:
        // The units and the suggestions are quoted as one argument each, and the helper splits
        // them at blanks. With units "K M", the word 10 would be offered as 10K and 10M.
        out += "_comp_cmd_sizemole__units \"$2\" " + shQuote(spec.units) + " " +
               shQuote(spec.suggestions);
        break;
      case ValueHint::directoryNames:
        // "$3" is the root found earlier on the command line. It is empty when none was typed yet,
        // and the helper then lists the current directory.
        out += "_comp_cmd_sizemole__dirnames \"$2\" \"$3\"";
        break;
      case ValueHint::none:
      case ValueHint::text:
        // Nothing is offered for free text. The option still counts as taking a value, so the word
        // after it is not mistaken for the root.
        out += ":";
        break;
    }
    out += " ;;\n";
  }
  out += "    esac\n}\n";
  return out;
}

}  // namespace

std::string bashCompletion() {
  std::vector<std::string> single, dbl, valued;
  for (const OptionSpec& spec : optionTable()) {
    for (const std::string& s : singleDash(spec)) single.push_back(s);
    dbl.push_back("--" + std::string(spec.name));
    // Both spellings are kept with their dashes, because __takes_value compares the word just as
    // it was typed.
    if (takesValue(spec)) {
      valued.push_back("-" + std::string(spec.name));
      valued.push_back("--" + std::string(spec.name));
    }
  }
  std::string out(kBashHead);
  out += "\n_comp_cmd_sizemole__single=" + shQuote(join(single, " ")) + "\n";
  out += "_comp_cmd_sizemole__double=" + shQuote(join(dbl, " ")) + "\n\n";
  out += "# Whether an option takes the next word as its value.\n";
  // The names joined by "|" form a single case pattern, such as "-n|--n". The table must hold at
  // least one option with a value: an empty pattern would be a syntax error in the script.
  out += "_comp_cmd_sizemole__takes_value()\n{\n    case $1 in\n        " + join(valued, "|") +
         ") return 0 ;;\n    esac\n    return 1\n}\n\n";
  out += bashValueCase();
  out += "\ncomplete -F _comp_cmd_sizemole sizemole\n";
  out += "\n# ex: filetype=sh\n";
  return out;
}

std::string zshCompletion() {
  // The raw string starts right at "#compdef" because zsh looks for that tag on the first line of
  // the file. The text ends in the middle of the _arguments call, after a backslash, so the specs
  // that follow must each be a continuation line of it.
  std::string out = R"ZSH(#compdef sizemole
# zsh completion for sizemole, generated from its option table at build time.

# The units after a number, else the suggestions. The last two arguments
# are the units and the suggestions; those before them go to compadd.
(( $+functions[_sizemole_units] )) ||
_sizemole_units() {
  local units=$argv[-2] suggestions=$argv[-1]
  argv[-2,-1]=()
  if [[ $PREFIX == <->(.<->|) ]]; then
    compadd "$@" -- $PREFIX${^=units}
  else
    compadd "$@" -- ${=suggestions}
  fi
}

# The numbers from 1 to the processor count.
(( $+functions[_sizemole_workers] )) ||
_sizemole_workers() {
  local n=$(nproc 2>/dev/null)
  (( n > 0 )) || n=1
  compadd "$@" -- {1..$n}
}

# The names of the directories in the root for the last piece of a
# comma-separated list.
(( $+functions[_sizemole_dirnames] )) ||
_sizemole_dirnames() {
  local root=${(Q)line[1]:-.} expl
  [[ $root == '~' || $root == '~/'* ]] && root=$HOME${root#\~}
  compset -P '*,'
  local -a names
  names=( $root/*(N/:t) )
  [[ $PREFIX == .* ]] && names+=( $root/.*(N/:t) )
  _wanted directories expl 'directory name' compadd -a names
}

_sizemole() {
  local curcontext=$curcontext state state_descr line ret=1
  typeset -A opt_args
  _arguments -S -C \
)ZSH";
  for (const OptionSpec& spec : optionTable()) {
    // These names go between unquoted braces, which zsh expands into one spec per name, all with
    // the same description and action. At least two are needed, as braces around a single name
    // would stay in the text.
    std::vector<std::string> names;
    if (spec.name == "help") {
      names = {"-h", "--help"};
    } else {
      names = {"-" + std::string(spec.name), "--" + std::string(spec.name)};
    }
    std::string action;
    if (takesValue(spec)) {
      // Drops the first and last character of the placeholder, so "<size>" would give "size". The
      // check above is needed: on an empty placeholder, substr(1) would throw.
      std::string message(spec.placeholder.substr(1, spec.placeholder.size() - 2));
      switch (spec.hint) {
        case ValueHint::number:
          action = ":" + message + ":(" + std::string(spec.suggestions) + ")";
          break;
        case ValueHint::workers:
          action = ":" + message + ":_sizemole_workers";
          break;
        case ValueHint::unitNumber:
          // Each list is in double quotes to stay one argument. _arguments puts its own compadd
          // options before these two, which is why the helper takes them from the end of its
          // argument list.
          action = ":" + message + ":_sizemole_units \"" + std::string(spec.units) + "\" \"" +
                   std::string(spec.suggestions) + "\"";
          break;
        case ValueHint::directoryNames:
          action = ":" + message + ":_sizemole_dirnames";
          break;
        case ValueHint::none:
        case ValueHint::text:
          // The blank after the last colon is itself the action: zsh shows the message and lists
          // no matches, but still knows that a value is expected.
          action = ":" + message + ": ";
          break;
      }
    }
    // Repeatable ('*'): a later occurrence of an option wins.
    out += "    '*'{" + join(names, ",") + "}" +
           shQuote("[" + zshDescription(spec.usage) + "]" + action) + " \\\n";
  }
  // The root is the last spec and has no backslash, so it ends the _arguments call. The call to
  // _sizemole at the very end is for the first completion: zsh loads the file as the body of that
  // function, and without this line the first run would define the helpers and offer nothing.
  out += R"ZSH(    '1:root directory:_files -/' && ret=0
  return ret
}

_sizemole "$@"
)ZSH";
  return out;
}

std::string fishCompletion() {
  std::string out =
      R"FISH(# fish completion for sizemole, generated from its option table at build time.

# The words before the cursor: prints "literal" after a bare --, "value" when
# the last option waits for its value, and "root" once a root was given.
function __sizemole_state
    set -l words (commandline -opc)
    set -e words[1]
    set -l literal
    set -l pending
    set -l root
    for word in $words
        if test -n "$pending"
            set pending
            test "$word" = -- && set literal 1
            continue
        end
        if test -n "$literal"; or not string match -qr -- '^-.' $word
            set root 1
            continue
        end
        if test "$word" = --
            set literal 1
            continue
        end
        string match -qr -- '=' $word && continue
        __sizemole_takes_value $word && set pending 1
    end
    test -n "$literal" && echo literal
    test -n "$pending" && echo value
    test -n "$root" && echo root
end

# The root: a directory, one at most.
function __sizemole_wants_root
    set -l state (__sizemole_state)
    not contains value $state; and not contains root $state
end

function __sizemole_wants_option
    set -l state (__sizemole_state)
    not contains literal $state; and not contains value $state
end

# Whether the word is the value of the option named (without dashes).
function __sizemole_value_of -a name
    set -l words (commandline -opc)
    contains value (__sizemole_state); and contains -- $words[-1] -$name --$name
end

# The units after a number, else the suggestions.
function __sizemole_units -a units suggestions
    set -l word (commandline -ct)
    if string match -qr '^[0-9]+(\.[0-9]+)?$' -- $word
        for u in (string split ' ' -- $units)
            echo $word$u
        end
    else
        string split ' ' -- $suggestions
    end
end

# The names of the directories in the root for the last piece of a
# comma-separated list.
function __sizemole_dirnames
    set -l word (commandline -ct)
    # A list is empty, not blank, when nothing matches: set both outright.
    set -l head ''
    set -l piece $word
    if string match -q '*,*' -- $word
        set head (string replace -r '[^,]*$' '' -- $word)
        set piece (string replace -r '^.*,' '' -- $word)
    end
    set -l root .
    set -l words (commandline -opc)
    set -e words[1]
    set -l pending
    set -l literal
    for w in $words
        if test -n "$pending"
            set pending
            continue
        end
        if test -n "$literal"; or not string match -qr -- '^-.' $w
            set root $w
            break
        end
        test "$w" = -- && set literal 1 && continue
        string match -qr -- '=' $w && continue
        __sizemole_takes_value $w && set pending 1
    end
    set root (string replace -r '^~(?=/|$)' $HOME -- $root)
    set -l dirs $root/*/
    string match -q '.*' -- $piece && set dirs $root/.*/
    for dir in $dirs
        set -l name (basename -- $dir)
        contains -- $name . .. && continue
        echo $head$name
    end
end

)FISH";
  std::vector<std::string> valued;
  for (const OptionSpec& spec : optionTable())
    if (takesValue(spec)) {
      valued.push_back("-" + std::string(spec.name));
      valued.push_back("--" + std::string(spec.name));
    }
  // The "--" keeps contains from reading the names, which start with dashes, as options of its
  // own. The functions above already call this one, which works because fish looks functions up
  // when they run.
  out += "function __sizemole_takes_value\n    contains -- $argv[1] " + join(valued, " ") +
         "\nend\n\n";
  // Turns off file names for the whole command; the directories for the root are then added back
  // by the next line, under a condition.
  out += "complete -c sizemole -f\n";
  out +=
      "complete -c sizemole -n __sizemole_wants_root -x -a '(__fish_complete_directories "
      "(commandline -ct) directory)'\n";
  for (const OptionSpec& spec : optionTable()) {
    std::string line = "complete -c sizemole -n __sizemole_wants_option";
    // Old-style names (-o), also the one-letter ones: sizemole takes no
    // grouped short options, which fish would offer for -s.
    if (spec.name == "help") {
      line += " -o h -l help";
    } else {
      line += " -o " + std::string(spec.name) + " -l " + std::string(spec.name);
    }
    // With -x fish expects a value and offers no files for it. The values themselves come from the
    // loop below.
    if (takesValue(spec)) line += " -x";
    out += line + " -d " + fishQuote(spec.usage) + "\n";
  }
  // The values, offered when the word before is the option: a condition of
  // their own, since the option's is false while its value is typed.
  for (const OptionSpec& spec : optionTable()) {
    std::string values;
    switch (spec.hint) {
      case ValueHint::number:
        values = fishQuote(spec.suggestions);
        break;
      case ValueHint::workers:
        values = "'(seq 1 (nproc 2>/dev/null; or echo 1))'";
        break;
      case ValueHint::unitNumber:
        // Two layers of quotes: the inner ones keep each list a single argument of
        // __sizemole_units, and the outer ones hold back the command substitution until completion
        // runs. With units "K M" the text begins '(__sizemole_units \'K M\'.
        values = fishQuote("(__sizemole_units " + shQuote(spec.units) + " " +
                           shQuote(spec.suggestions) + ")");
        break;
      case ValueHint::directoryNames:
        // No arguments are passed, as the helper reads both the list and the root from the command
        // line itself.
        values = "'(__sizemole_dirnames)'";
        break;
      case ValueHint::none:
      case ValueHint::text:
        // Moves on to the next option, so no line is written. This loop does not ask takesValue,
        // so options without a value must carry one of these two hints to be left out.
        continue;
    }
    // The condition is quoted as a whole because it is a command with an argument. The name goes
    // in without dashes; __sizemole_value_of tries it with one and with two.
    out += "complete -c sizemole -n " + fishQuote("__sizemole_value_of " + std::string(spec.name)) +
           " -x -a " + values + "\n";
  }
  return out;
}

}  // namespace sizemole::docs
