#!/usr/bin/env bash
# check_exports.sh LIBRARY SYMBOL...
# Passes when the library's defined dynamic symbols are exactly SYMBOL...:
# a module library must show the host its entry points and nothing more.
set -euo pipefail
lib="$1"
shift
actual="$(nm -D --defined-only --format=posix "$lib" | awk '{print $1}' | sort -u)"
expected="$(printf '%s\n' "$@" | sort -u)"
if [ "$actual" != "$expected" ]; then
  echo "$lib: dynamic symbols differ from the entry points (< expected, > found):" >&2
  diff <(echo "$expected") <(echo "$actual") | grep '^[<>]' | head -40 >&2
  exit 1
fi
echo "$lib: exports exactly: $(echo "$expected" | tr '\n' ' ')"
