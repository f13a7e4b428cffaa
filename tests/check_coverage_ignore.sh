#!/usr/bin/env bash
# Every pattern of the fuzz builds' coverage ignore list still names
# something: a `src:` pattern a source file of the tree, a `fun:` pattern a
# symbol of the given object files (built without optimisation, so that
# inline functions leave theirs). A rename otherwise leaves a pattern that
# matches nothing, and the code it meant is traced again without a word.
#
#   check_coverage_ignore.sh <ignore list> <source dir> [--also <pattern>] <object>...
#
# --also adds a pattern to check, to show that one matching nothing fails.
set -euo pipefail
list="$1"
src="$2"
shift 2
extra=()
if [[ "${1:-}" == "--also" ]]; then
  extra=("$2")
  shift 2
fi
symbols="$(mktemp)"
trap 'rm -f "$symbols"' EXIT
nm --defined-only -P "$@" 2>/dev/null | awk '{print $1}' | sort -u >"$symbols"
if [[ ! -s "$symbols" ]]; then
  echo "no symbols in the objects given" >&2
  exit 1
fi
sources="$(cd "$src" && find . -name '*.cpp' -o -name '*.h' | sed "s|^\.|$src|")"
stale=0
while IFS= read -r line; do
  line="${line%%#*}"
  line="${line//[[:space:]]/}"
  [[ -z "$line" ]] && continue
  kind="${line%%:*}"
  pattern="${line#*:}"
  # A glob whose only wildcard is '*': as an extended regular expression.
  regex="^$(printf '%s' "$pattern" | sed -e 's/[.$^+?(){}|[\]/\\&/g' -e 's/\*/.*/g')\$"
  case "$kind" in
    src) grep -Eq "$regex" <<<"$sources" || { echo "src:$pattern matches no source file" >&2; stale=1; } ;;
    fun) grep -Eq "$regex" "$symbols" || { echo "fun:$pattern matches no symbol" >&2; stale=1; } ;;
    *) echo "'$line': neither src: nor fun:" >&2; stale=1 ;;
  esac
done < <(cat "$list"; for e in "${extra[@]}"; do echo "$e"; done)
exit "$stale"
