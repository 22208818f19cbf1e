#!/bin/sh
# README and the manual page list every date-pattern token that murv --help
# names (the help's own list is checked against the renderer by the unit
# tests), say that the letters are read in either case, and say to quote text.
# Usage: date_letters_doc_test.sh PATH/TO/murv PATH/TO/README.md PATH/TO/murv.1.in
set -u
murv=$1 readme=$2 page=$3
tokens=$("$murv" --help | sed -n '/--date-format/,/yyyy-MM gives/p' | tr ' (),;:' '\n' |
  grep -xE '(d+|M+|y+|g+)' | sort -u)
[ -n "$tokens" ] || { echo "murv --help names no date-pattern token"; exit 1; }
failures=0
for token in $tokens; do
  grep -qF "\`$token\`" "$readme" || { echo "README.md does not list \`$token\`"; failures=$((failures + 1)); }
  grep -qx "\.B $token" "$page" || { echo "the manual page does not list .B $token"; failures=$((failures + 1)); }
done
for text in "in either case" "quote every text"; do
  grep -q "$text" "$readme" || { echo "README.md does not say \"$text\""; failures=$((failures + 1)); }
done
grep -q "are read in either case" "$page" || { echo "the manual page does not give the case rule"; failures=$((failures + 1)); }
grep -q "quote every text" "$page" ||
  { echo "the manual page does not say to quote text"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] || exit 1
echo "README.md and the manual page list every date-pattern token of the help: $(echo $tokens)"
