#!/usr/bin/env bash
# check_imports.sh LIBRARY LIST [NAME...]
# Passes when every host entry LIBRARY imports is named in LIST (one name a
# line, without parameters; '#' comments). NAME... are taken out of the list
# first, which lets a test show that the check catches an entry too many.
#
# A host entry is an undefined dynamic symbol without a version tag: the
# C and C++ runtimes' symbols all carry one (@GLIBC_..., @CXXABI_...,
# @GCC_...), the host's never do, and weak toolchain hooks are not imports.
# A module importing one entry more than the host exports does not load.
set -euo pipefail
lib="$1"
list="$2"
shift 2
allowed="$(sed -e 's/#.*//' -e 's/[[:space:]]*$//' "$list" | grep -v '^$' | sort -u)"
for drop in "$@"; do
  allowed="$(grep -vxF -- "$drop" <<<"$allowed" || true)"
done
# Demangled, then cut to the name: no parameter list, no trailing const.
# nm's posix form is "name type [value size]"; a demangled name may hold
# blanks ("typeinfo for VESSEL2"), so the type is found from the line's end.
imported="$(nm -D --undefined-only --format=posix -C "$lib" |
  sed -e 's/[[:space:]]*$//' | { grep ' U$' || true; } | sed -e 's/ U$//' |
  { grep -v '@' || true; } |
  sed -e 's/(.*$//' | sort -u)"
extra="$(comm -23 <(echo "$imported") <(echo "$allowed"))"
if [ -n "$extra" ]; then
  echo "$lib: imports host entries outside the published interface ($list):" >&2
  echo "$extra" | sed 's/^/  /' >&2
  exit 1
fi
echo "$lib: imports $(echo "$imported" | wc -l) host entries, all in the published interface"
