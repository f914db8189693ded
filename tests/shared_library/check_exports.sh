#!/usr/bin/env bash
# Checks the shared framework library: it exports exactly the ZEM_API functions of zem.h (no
# other symbol), a POSIX build carries the versioned SONAME, and a Windows build imports system
# DLLs only; and a program linked against it loads it (needs libzem.so.1 / imports zem.dll).
# Usage: check_exports.sh <zem.h> <library file> <soname or "-"> <objdump or "-"> <program>
set -uo pipefail
header=$1
library=$2
soname=$3
objdump=$4
program=$5
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The declared entry points: every "ZEM_API <type> Name(" of the header.
declared=$(sed -nE 's/^ZEM_API .*[ *](ZEM[A-Za-z0-9_]*)\(.*/\1/p' "$header" | sort)
[ "$(wc -l <<<"$declared")" -ge 9 ] || fail "found only these declarations in $header: $declared"

if [ "$objdump" = - ]; then
  exported=$(nm -D --defined-only "$library" | awk '{print $NF}' | sort)
  got_soname=$(readelf -d "$library" | sed -nE 's/.*\(SONAME\).*\[(.*)\]/\1/p')
  [ "$got_soname" = "$soname" ] || fail "SONAME is '$got_soname', not '$soname'"
  # Read whole before matching: grep -q ends at the first match, and under pipefail the writer's
  # SIGPIPE would fail the pipeline although the match was found.
  needed=$(readelf -d "$program")
  grep -qF "(NEEDED)             Shared library: [$soname]" <<<"$needed" ||
    fail "$program does not load $soname"
else
  headers=$("$objdump" -p "$library")
  exported=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" |
             sed -nE 's/^[[:space:]]*\[ *[0-9]+\] (.*)$/\1/p' | sort)
  system_dlls='^(kernel32|user32|advapi32|shell32|shlwapi|ole32|msvcrt|ntdll|ws2_32|gdi32)\.dll$'
  while read -r name; do
    [ -z "$name" ] && continue
    grep -qE "$system_dlls" <<<"$name" || fail "imports $name, which is not a system DLL"
  done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z')
  imports=$("$objdump" -p "$program")
  grep -qiE "DLL Name: $(basename "$library")\$" <<<"$imports" ||
    fail "$program does not import $(basename "$library")"
fi

if [ "$exported" != "$declared" ]; then
  fail "exports differ from the header (< header, > library):"
  diff <(echo "$declared") <(echo "$exported")
fi
[ "$failures" -eq 0 ] || exit 1
echo "check_exports: $(wc -l <<<"$exported") exports, as declared in zem.h"
