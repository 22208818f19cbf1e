#!/bin/sh
# Every test doc/promises.md names as the guard of a promise exists: a
# `Suite.Name` is a TEST, TEST_F or TEST_P of that suite and name, and a
# `Suite.*` a suite with at least one test, in the test sources. A test
# renamed or removed would otherwise leave its promise guarded by nothing.
# Usage: promises_doc_test.sh PATH/TO/doc/promises.md PATH/TO/tests
set -u
promises=$1 tests=$2
names=$(grep -o '`[A-Z][A-Za-z0-9]*\.\([A-Z][A-Za-z0-9]*\|\*\)`' "$promises" | tr -d '`' | sort -u)
[ -n "$names" ] || { echo "$promises names no test"; exit 1; }
failures=0
for name in $names; do
  suite=${name%%.*} test=${name#*.}
  if [ "$test" = "*" ]; then pattern="TEST(_F|_P)?\($suite,"; else pattern="TEST(_F|_P)?\($suite, *$test\)"; fi
  grep -rqE --include='*.cpp' "$pattern" "$tests" || { echo "no test $name, which $promises names"; failures=$((failures + 1)); }
done
[ "$failures" -eq 0 ] || exit 1
echo "every one of the $(echo "$names" | wc -l) tests $promises names exists"
