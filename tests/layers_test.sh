#!/bin/sh
# The folders of src/ are layers, top first: a file may include a header of
# its own folder or of one below it, never of one above.
# Usage: layers_test.sh PATH/TO/src
set -u
cd "$1" || exit 1
layers="cli sorting console platform"
rank() {
  n=0
  for layer in $layers; do
    [ "$layer" = "$1" ] && { echo "$n"; return; }
    n=$((n + 1))
  done
  echo unknown
}
failures=0
for folder in *; do
  [ -d "$folder" ] || continue
  own=$(rank "$folder")
  [ "$own" = unknown ] && { echo "src/$folder is no layer of: $layers"; failures=$((failures + 1)); continue; }
  for used in $(sed -n 's/^#include "\([a-z_]*\)\/.*/\1/p' "$folder"/* | sort -u); do
    other=$(rank "$used")
    if [ "$other" = unknown ] || [ "$other" -lt "$own" ]; then
      echo "src/$folder includes src/$used: $(grep -l "#include \"$used/" "$folder"/* | tr '\n' ' ')"
      failures=$((failures + 1))
    fi
  done
done
[ "$failures" -eq 0 ] || exit 1
echo "every folder of src/ includes only its own layer and those below it"
