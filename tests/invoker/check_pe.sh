#!/usr/bin/env bash
# Checks the product of a Windows build folder (check_pe.py): OrvaneLumoInvoker.exe is a GUI
# program for the build's processor (PE32 i386 for win32, PE32+ x86-64 for win64) with its
# hardening, manifest, version resource, debug file, CodeView record and PDB; it and zem.dll import
# system DLLs only, carry the stack protector and, on i686, NO_SEH truly; both are signed by the
# given certificate, or unsigned and ready to sign; every source file was compiled with the
# hardening flags; scripts/symbol-store files them under the keys a debugger looks for; and the
# sample updater DLL exports the three entry points undecorated. Prints
# what it found and a line of the files' sizes.
# Usage: tests/invoker/check_pe.sh [build folder] [--signed-by CERT.pem]  (default build/win32)
set -u
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build/win32"
signed_by=()
while [ $# -gt 0 ]; do
  case "$1" in
    --signed-by) signed_by=(--signed-by "$2"); shift 2 ;;
    *) build="$1"; shift ;;
  esac
done
exe="$build/invoker/OrvaneLumoInvoker.exe"
zem="$build/service_framework/zem.dll"
dll="$build/samples/updater/OrvaneLumoUpdater.dll"
failures=0
fail() { echo "check_pe: FAIL: $*" >&2; failures=$((failures + 1)); }

[ -f "$exe" ] || { echo "check_pe: FAIL: $exe is missing (build the preset first)" >&2; exit 1; }
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

# The toolchain's triple, from the objcopy the build uses (the cache does not keep the processor).
case "$(basename "$(cache CMAKE_OBJCOPY)")" in
  i686-w64-mingw32-*) triple=i686-w64-mingw32 kind="PE32 executable (GUI) Intel 80386" ;;
  x86_64-w64-mingw32-*) triple=x86_64-w64-mingw32 kind="PE32+ executable (GUI) x86-64" ;;
  *) echo "check_pe: FAIL: $build is not a mingw-w64 build (CMAKE_OBJCOPY)" >&2; exit 1 ;;
esac
objdump=$triple-objdump
case "$(file -b "$exe")" in
  "$kind"*) ;;
  *) fail "$exe is \"$(file -b "$exe")\", not a $kind program" ;;
esac

# Headers, resources, debug information, code and signature, against the version the build was
# configured with.
version="$(cache CMAKE_PROJECT_VERSION)"
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
"$root/tests/invoker/check_pe.py" "$exe" "$version" --library "$zem" "${signed_by[@]}" \
  --compile-commands "$build/compile_commands.json" \
  --label "${triple%%-*}, $(cache CMAKE_BUILD_TYPE)" --timestamp "$(cache OL_SOURCE_DATE_EPOCH)" ||
  failures=$((failures + 1))

# The symbol store of the build: each file under its time stamp (the build's SOURCE_DATE_EPOCH) and
# image size, each PDB under the GUID and age the PDB itself says.
store="$(mktemp -d "${TMPDIR:-/tmp}/ol-symbols.XXXXXX")"
if "$root/scripts/symbol-store" "$build" "$store" >/dev/null; then
  epoch="$(cache OL_SOURCE_DATE_EPOCH)"
  for file in "$exe" "$zem"; do
    name="$(basename "$file")" pdb="$(basename "${file%.*}").pdb"
    size="$($objdump -p "$file" | sed -n 's/^SizeOfImage[[:space:]]*0*//p')"
    key="$(printf '%08X' "$epoch")${size,,}"  # as symbol clients form it: %08X%x
    summary="$(llvm-pdbutil dump --summary "${file%.*}.pdb")"
    guid="$(sed -n 's/^ *GUID: {\(.*\)}/\1/p' <<<"$summary" | tr -d '-')"
    age="$(sed -n 's/^ *Age: //p' <<<"$summary")"
    guid_age="$guid$(printf '%x' "$age")"
    for want in "$name/$key/$name" "$name/$key/$name.debug" "$pdb/$guid_age/$pdb"; do
      [ -f "$store/$want" ] || fail "the symbol store lacks $want"
    done
  done
else
  fail "scripts/symbol-store failed"
fi
rm -rf "$store"

if [ ! -f "$dll" ]; then
  fail "$dll is missing: its exports cannot be checked"
elif ! headers="$($objdump -p "$dll")"; then
  fail "$objdump cannot read $dll"
else
  exports="$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers")"
  for name in Orvane_Lumo_GetLatestLumoApplication Orvane_Lumo_InvokeApplication \
              Orvane_Lumo_ReleaseRef; do
    grep -qE "\] $name\$" <<<"$exports" || fail "$dll does not export $name undecorated"
  done
fi

if [ "$failures" -gt 0 ]; then exit 1; fi
