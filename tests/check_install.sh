#!/usr/bin/env bash
# check_install.sh BUILD_DIR
# Installs the build into a fresh prefix, moves the prefix elsewhere, and
# flies the default mission from the moved copy with no data folder named:
# the tool must find its host library, modules and data relative to itself,
# with nothing pointing back into the build. OSTREL1_DATA_DIR must still
# win over the installed folder.
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
unset OSTREL1_DATA_DIR

cmake --install "$build" --prefix "$work/first" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; exit 1; }
mv "$work/first" "$work/moved"

# Installed at umask 000, nothing is writable by others (the tool loads
# modules from the install's Modules folder).
(umask 000 && cmake --install "$build" --prefix "$work/loose") >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; exit 1; }
writable="$(find "$work/loose" \( -type d -o -type f \) -perm -o+w)"
[ -z "$writable" ] || { echo "check_install: writable by others after an install at umask 000:" >&2; echo "$writable" >&2; exit 1; }
rm -rf "$work/loose"
tool="$work/moved/bin/ostrel1-sim"

fail() { echo "check_install: $*" >&2; exit 1; }

# Nothing in the dynamic sections names the build tree.
for f in "$tool" $(find "$work/moved" -name '*.so'); do
  if readelf -d "$f" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    fail "$f keeps a path into the build: $(readelf -d "$f" | grep -E 'R(UN)?PATH')"
  fi
done

status=0
(cd "$work" && "$tool" fly --quiet --summary "$work/summary.json" --trajectory "$work/t.csv") \
  2>"$work/err" || status=$?
[ "$status" -eq 0 ] || fail "default mission from the moved prefix: exit $status: $(cat "$work/err")"
grep -q '"outcome": "landed"' "$work/summary.json" || fail "not landed: $(cat "$work/summary.json")"
grep -qF "$work/moved/" "$work/summary.json" || fail "summary's scenario is not the moved install's"
if grep -qF "$build" "$work/summary.json"; then fail "summary names the build tree"; fi

# The override: a folder that is not there is an error naming it.
status=0
OSTREL1_DATA_DIR="$work/nowhere" "$tool" fly --quiet 2>"$work/err" || status=$?
[ "$status" -eq 1 ] || fail "OSTREL1_DATA_DIR=nowhere: exit $status, expected 1"
grep -qF "$work/nowhere" "$work/err" || fail "OSTREL1_DATA_DIR=nowhere: message does not name it: $(cat "$work/err")"
echo "installed, moved and flown: landed"
