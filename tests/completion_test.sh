#!/bin/bash
# The bash completion of murv, tried the way bash calls it: COMP_WORDS and
# COMP_CWORD set, _murv called, COMPREPLY compared.
# Usage: completion_test.sh PATH/TO/murv.bash
set -u

completion=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/alpha" "$work/alpine" "$work/my files" "$work/beta" "$work/-n"
touch "$work/alfile" "$work/-file"
cd "$work" || exit 1

# shellcheck source=/dev/null
. "$completion"
[ "$(complete -p murv)" = "complete -F _murv murv" ] || {
  echo "murv is not bound to _murv"
  exit 1
}

failures=0
# compopt works only while bash completes; here it records what was asked.
compopt() { asked+="$* "; }
# check EXPECTED WORD...: completes the last word; EXPECTED is the sorted
# candidates joined by "|".
check() {
  local expected=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  asked=""
  _murv
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort | paste -sd '|' -)
  if [ "$got" != "$expected" ]; then
    echo "completing \"${COMP_WORDS[*]}\": got \"$got\", expected \"$expected\""
    failures=$((failures + 1))
  fi
}

# check_nospace YES|NO WORD...: whether the completion of the last word
# asks bash for no blank after it.
check_nospace() {
  local expected=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  asked=""
  _murv
  local got=no
  [[ $asked == *"-o nospace"* ]] && got=yes
  if [ "$got" != "$expected" ]; then
    echo "completing \"${COMP_WORDS[*]}\": nospace $got, expected $expected"
    failures=$((failures + 1))
  fi
}

# The classic call: folders, then the mask (nothing forced), then the switch.
check "alpha|alpine" murv al
check "./-n|alpha|alpine|beta|my files" murv ""
check "my files" murv my
check "" murv alf
check "" murv alpha ""
check "-a|-d|-t" murv alpha "*" ""
check "-t" murv alpha "*" -t
check "" murv alpha "*" -x
check "" murv alpha "*" -t ""

# Options where the first word starts with "-", all of them in the first
# position, and --help and --version nowhere else.
check "--|--date-format|--date-source|--dry-run|--help|--ignore-case|--keep-both|--no-journal|--recursive|--undo|--version|-h|-i|-n|-r" murv -
check "--date-format|--date-source|--dry-run" murv --d
check "--dry-run" murv --dr
check "--keep-both" murv --k
check "--|--date-format|--date-source|--ignore-case|--keep-both|--no-journal|--recursive|--undo|-i|-r" murv -n -
check "--|--date-format|--date-source|--ignore-case|--keep-both|--no-journal|--recursive|--undo|-i|-r" murv --dry-run -
check "--|--date-format|--date-source|--dry-run|--ignore-case|--recursive|-i|-n|-r" murv --keep-both --no-journal -
check "--" murv --undo -n -
# --ignore-case once, in either spelling, and never with --undo.
check "--|--date-format|--date-source|--dry-run|--keep-both|--no-journal|--recursive|-n|-r" murv -i -
check "--|--date-format|--date-source|--dry-run|--keep-both|--no-journal|--recursive|-n|-r" murv --ignore-case -
# --recursive once, in either spelling, and never with --undo.
check "--|--date-format|--date-source|--dry-run|--ignore-case|--keep-both|--no-journal|-i|-n" murv -r -
check "--|--date-format|--date-source|--dry-run|--ignore-case|--keep-both|--no-journal|-i|-n" murv --recursive -
check "-a|-d|-t" murv -r alpha "*" ""
check "-a|-d|-t" murv -i alpha "*" ""
check "--|--dry-run|-n" murv --undo -
check "" murv --help ""
check "" murv --version -
check "" murv -h ""
check "-h" murv -h
check "--|--date-format|--date-source|--ignore-case|--keep-both|--no-journal|--recursive|--undo|-i|-r" murv -n -

# After the options, positions count from the folder.
check "./-n|alpha|alpine|beta|my files" murv -n ""
check "./-n" murv ./-
check "alpha|alpine" murv -n --keep-both al
check "" murv -n alpha ""
check "-a|-d|-t" murv -n --keep-both alpha "*" ""
check "-a|-d|-t" murv --no-journal alpha "*" -
check "" murv -n alpha "*" -t ""

# "--" ends the options: a word starting with "-" is then a folder.
check "-n" murv -- -
check "-a|-d|-t" murv -- -n "*" ""
# A first word that is no option makes the classic call.
check "-a|-d|-t" murv alpha "*" -

# The date options: their values, and -d alone after them.
check "created|modified|taken" murv --date-source ""
check "taken,created|taken,modified" murv --date-source taken,
check "modified,taken,created" murv -n --date-source modified,taken,
check "--date-source=taken" murv --date-source=t
check "--date-source=created,taken" murv --date-source=created,t
check "yyyy|yyyy-MM|yyyy-MM-dd" murv --date-format y
# A source is completed without a blank, so that ",modified" can follow;
# the last one that can be named gets its blank.
check "taken" murv --date-source tak
check_nospace yes murv --date-source tak
check_nospace yes murv --date-source=tak
check_nospace yes murv -n --date-source taken,mod
check_nospace no murv --date-source taken,modified,cr
check_nospace no murv --date-format y
check_nospace no murv al
check "alpha|alpine" murv --date-source taken al
check "alpha|alpine" murv --date-format "'x'" al
check "--|--date-format|--dry-run|--ignore-case|--keep-both|--no-journal|--recursive|-i|-n|-r" murv --date-source taken -
check "--|--date-source|--dry-run|--ignore-case|--keep-both|--no-journal|--recursive|-i|-n|-r" murv --date-format=yyyy -
check "-d" murv --date-source taken alpha "*" ""
check "-d" murv -n --date-format=yyyy alpha "*" -
check "-a|-d|-t" murv -n alpha "*" -

# --undo takes one folder and nothing after it.
check "alpha|alpine" murv --undo al
check "alpha|alpine" murv -n --undo al
check "" murv --undo alpha ""
check "" murv --undo alpha "*" ""

[ "$failures" -eq 0 ] || {
  echo "$failures completion checks failed"
  exit 1
}
echo "all completion checks passed"
