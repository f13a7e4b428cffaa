#!/usr/bin/env bash
# Compiles every source of the capsule module and of the trunk's module for
# Windows with the MinGW-w64 cross compiler (compile only: there is no host
# library to link against), so that nothing platform-bound creeps into the
# module outside its one platform file.
#
#   scripts/check_mingw.sh            (CXX=... to use another cross compiler)
set -euo pipefail
cd "$(dirname "$0")/.."

cxx="${CXX_MINGW:-x86_64-w64-mingw32-g++}"
if ! command -v "$cxx" >/dev/null; then
  echo "check_mingw: $cxx not found (Debian package g++-mingw-w64-x86-64)" >&2
  exit 1
fi

sources=(module/*.cpp vehicle/*.cpp events/*.cpp edl/*.cpp ui/*.cpp persist/*.cpp parts/*.cpp)
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
failed=0
n=0
for src in "${sources[@]}"; do
  n=$((n + 1))
  if ! "$cxx" -std=c++17 -Wall -Wextra -Werror -I. -c "$src" -o "$out/$(echo "$src" | tr / _).o"; then
    echo "check_mingw: $src does not compile for Windows" >&2
    failed=$((failed + 1))
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "check_mingw: $failed of $n module sources failed" >&2
  exit 1
fi
echo "check_mingw: all $n module sources compile with $cxx"
