#!/usr/bin/env bash
# Checks the product: OrvaneLumoInvoker.exe of the win32 build is a PE32 (i386) GUI-subsystem
# program that imports system DLLs only, with ASLR and DEP, its manifest and version resource,
# stripped and linked to its debug file (check_pe.py), and the sample updater DLL exports the
# three entry points undecorated. Usage: tests/invoker/check_pe.sh [win32 build folder] (default
# build/win32).
set -u
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/win32}"
exe="$build/invoker/OrvaneLumoInvoker.exe"
dll="$build/samples/updater/OrvaneLumoUpdater.dll"
objdump=i686-w64-mingw32-objdump
failures=0
fail() { echo "check_pe: FAIL: $*" >&2; failures=$((failures + 1)); }

[ -f "$exe" ] || { echo "check_pe: FAIL: $exe is missing (build the win32 preset)" >&2; exit 1; }

kind="$(file -b "$exe")"
case "$kind" in
  "PE32 executable (GUI) Intel 80386"*) ;;
  *) fail "$exe is \"$kind\", not a PE32 GUI program for i386" ;;
esac

headers="$($objdump -p "$exe")"
grep -qE '^Magic[[:space:]]+010b' <<<"$headers" || fail "optional header magic is not 010b (PE32)"
grep -qE '^Subsystem[[:space:]]+00000002' <<<"$headers" || fail "subsystem is not 2 (Windows GUI)"

# The DLLs the kernel, the shell and the C run-time library of the system provide.
system_dlls='^(kernel32|user32|advapi32|shell32|shlwapi|ole32|msvcrt|ntdll|ws2_32|gdi32)\.dll$'
imports="$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z')"
[ -n "$imports" ] || fail "no import table found"
while read -r name; do
  [ -z "$name" ] && continue
  grep -qE "$system_dlls" <<<"$name" || fail "imports $name, which is not a system DLL"
done <<<"$imports"

# Headers, resources and debug information, against the version the build was configured with.
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
"$root/tests/invoker/check_pe.py" "$exe" "$version" || failures=$((failures + 1))

if [ -f "$dll" ]; then
  exports="$($objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p')"
  for name in Orvane_Lumo_GetLatestLumoApplication Orvane_Lumo_InvokeApplication \
              Orvane_Lumo_ReleaseRef; do
    grep -qE "\] $name\$" <<<"$exports" || fail "$dll does not export $name undecorated"
  done
fi

if [ "$failures" -gt 0 ]; then exit 1; fi
echo "check_pe: $exe is a PE32 GUI program importing $(tr '\n' ' ' <<<"$imports")"
