#!/usr/bin/env bash
# Reads crash dumps of the shipped 32-bit program to function and line: the program of the product
# build runs under 32-bit Wine with the sample updater library made to crash (mode "crash": an
# access violation inside the library; mode "overrun": the library writes past the request record
# on the program's stack, so that the program's own stack check fails fast), Wine's debugger
# writes a minidump of each (`winedbg --minidump`, as the registry's AeDebug entry starts it), and
# scripts/read-dump must name the frames of the crashing thread by module, function, file and line,
# the lines found in the sources by what they hold. Then the walk where frame information or our
# files are missing, with the crashing library of tests/invoker/crash (CRASH_UPDATER_MODE): a call
# through a null function pointer three calls deep, with the program started by a path in other
# letter case; a crash in a qsort comparator (msvcrt's frames between it and ours); the same dump
# read without the library's files; a hang, dumped as it stands (dump_writer) and its first thread
# walked; a crash below a run-time function without DWARF; and the exact build: the dump of one build of the library read with the files of another
# build of the same commit, one line apart, with the same time stamp and image size (and that dump
# given each build's CodeView record, as Windows' dumps carry it).
# Wine's dumps carry no CodeView record and the code of only the modules where a thread stopped, so
# the program's own frames are named with --unproven (and without it, shown unnamed).
# Usage: check_crash_dump.sh PRODUCT_BUILD UPDATER.dll WORK_FOLDER [CRASH_FOLDER DUMP_WRITER.exe]
# The Wine prefix is WORK_FOLDER/wineprefix, made afresh (its AeDebug and Common Files settings are
# this test's alone) and removed at the end.
set -u
root="$(cd "$(dirname "$0")/../.." && pwd)"
product="$(cd "$1" && pwd)" updater="$2" work="$3" crash="${4:-}" writer="${5:-}"
program="$product/invoker/OrvaneLumoInvoker.exe"
runner="$root/cmake/wine-run.sh"
prefix="$work/wineprefix"
failures=0
fail() { echo "check_crash_dump: FAIL: $*" >&2; failures=$((failures + 1)); }

[ -f "$program" ] || { echo "check_crash_dump: FAIL: $program is missing" >&2; exit 1; }
[ -f "$updater" ] || { echo "check_crash_dump: FAIL: $updater is missing" >&2; exit 1; }
"$runner" --prefix "$prefix" --kill
rm -rf "$prefix" "$prefix.lock"
mkdir -p "$work"
trap '"$runner" --prefix "$prefix" --kill; rm -rf "$prefix" "$prefix.lock"' EXIT
wine() { "$runner" --prefix "$prefix" "$@" </dev/null; }

# Dumps to C:\dumps\crash.mdmp; the updater library in C:\common\Orvane\OrvaneLumoClient.
for view in 32 64; do
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger \
    /t REG_SZ /d 'winedbg --minidump C:\dumps\crash.mdmp %ld %ld' /reg:$view /f >/dev/null 2>&1 &&
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto \
    /t REG_SZ /d 1 /reg:$view /f >/dev/null 2>&1 || fail "cannot set AeDebug ($view-bit view)"
done
wine reg add 'HKLM\Software\Microsoft\Windows\CurrentVersion' /v CommonFilesDir \
  /t REG_EXPAND_SZ /d 'C:\common' /reg:32 /f >/dev/null 2>&1 || fail "cannot set CommonFilesDir"
mkdir -p "$prefix/drive_c/dumps" "$prefix/drive_c/common/Orvane/OrvaneLumoClient"
cp "$updater" "$prefix/drive_c/common/Orvane/OrvaneLumoClient/OrvaneLumoUpdater.dll"

# The line of a source file that holds the text (the first), or of the first "}" after it.
line_of() { grep -nF -- "$2" "$root/$1" | head -1 | cut -d: -f1; }
end_of() { awk -v from="$(line_of "$1" "$2")" 'NR > from && /^}/ { print NR; exit }' "$root/$1"; }

updater_cpp=samples/updater/orvane_lumo_updater.cpp
helper_cpp=invoker/invoker_helper.cpp
fail_fast_cpp=platform/fail_fast_win.cpp
declare -A frames
frames[crash]="OrvaneLumoUpdater.dll!WriteThrough $updater_cpp:$(line_of $updater_cpp '// the crash site of "crash"')
OrvaneLumoUpdater.dll!Orvane_Lumo_GetLatestLumoApplication $updater_cpp:$(line_of $updater_cpp 'WriteThrough(nowhere, 1);')
OrvaneLumoInvoker.exe!invoker::InvokerHelper::runWorkFlow() $helper_cpp:$(line_of $helper_cpp 'getLatestEntry(&request')
OrvaneLumoInvoker.exe!invoker::runInvoker() $helper_cpp:"
frames[overrun]="OrvaneLumoInvoker.exe!FailFast $fail_fast_cpp:$(line_of $fail_fast_cpp 'int $0x29')
OrvaneLumoInvoker.exe!__wrap___stack_chk_fail $fail_fast_cpp:$(line_of $fail_fast_cpp 'void __wrap___stack_chk_fail()')
OrvaneLumoInvoker.exe!invoker::InvokerHelper::runWorkFlow() $helper_cpp:$(end_of $helper_cpp 'void InvokerHelper::runWorkFlow()')"

for mode in crash overrun; do
  dump="$prefix/drive_c/dumps/crash.mdmp"
  rm -f "$dump"
  ORVANE_SAMPLE_UPDATER_MODE=$mode wine "$program" >"$work/$mode.wine.log" 2>&1
  status=$?
  if [ "$status" = 0 ]; then fail "$mode: the program did not crash"; continue; fi
  if [ ! -s "$dump" ]; then fail "$mode: no dump written (exit status $status)"; continue; fi
  cp "$dump" "$work/$mode.mdmp"
  if ! "$root/scripts/read-dump" "$work/$mode.mdmp" --unproven --symbols "$product" \
       --symbols "$(dirname "$updater")" >"$work/$mode.frames" 2>&1; then
    fail "$mode: read-dump failed: $(cat "$work/$mode.frames")"
    continue
  fi
  # The frames, in order from the top, each "#N  module!function file:line" (the last one's line
  # may be any).
  number=0
  while IFS= read -r want; do
    got=$(grep -E "^#$number +" "$work/$mode.frames" | head -1 | sed -E 's/^#[0-9]+ +//')
    case "$got" in
      "$want"*) ;;
      *) fail "$mode: frame $number is \"$got\", not \"$want\"" ;;
    esac
    number=$((number + 1))
  done <<<"${frames[$mode]}"
  echo "check_crash_dump: $mode:"
  sed 's/^/  /' "$work/$mode.frames"
done

# Without --unproven the program's files are not used for a Wine dump (nothing proves them the
# dump's build), and the walk goes on without their names.
"$root/scripts/read-dump" "$work/crash.mdmp" --symbols "$product" --symbols "$(dirname "$updater")" \
  >"$work/crash.strict.frames" 2>&1
grep -q '^   OrvaneLumoInvoker.exe: files not used, not proven' "$work/crash.strict.frames" &&
  grep -qE '^#[0-9]+ +OrvaneLumoInvoker\.exe\+0x[0-9a-f]+ \[cfi\]' "$work/crash.strict.frames" &&
  ! grep -q 'OrvaneLumoInvoker.exe!' "$work/crash.strict.frames" ||
  fail "crash without --unproven: the program's files used or its frames lost: $(cat "$work/crash.strict.frames")"

if [ -z "$crash" ]; then
  if [ "$failures" -gt 0 ]; then exit 1; fi
  exit 0
fi

# The frames of a read, in order, each "module!function" (other frames may lie between them).
expect_in_order() {  # case file want...
  local case=$1 file=$2 want i=0
  local -a lines
  mapfile -t lines < <(grep -E '^#[0-9]+ ' "$file")
  shift 2
  for want in "$@"; do
    while [ $i -lt ${#lines[@]} ] && [[ "${lines[$i]}" != *" $want"* ]]; do i=$((i + 1)); done
    if [ $i -ge ${#lines[@]} ]; then
      fail "$case: no frame \"$want\" in its place:
$(cat "$file")"
      return
    fi
    i=$((i + 1))
  done
}
crash_cpp=tests/invoker/crash/crash_updater.cpp
client="$prefix/drive_c/common/Orvane/OrvaneLumoClient/OrvaneLumoUpdater.dll"
cp "$crash/a/OrvaneLumoUpdater.dll" "$client"
mkdir -p "$prefix/drive_c/prog"
cp "$program" "$prefix/drive_c/prog/OrvaneLumoInvoker.exe"
read_dump() { "$root/scripts/read-dump" "$@" 2>&1; }
crash_case() {  # mode program: the dump of the crash, in $work/$mode.mdmp
  rm -f "$prefix/drive_c/dumps/crash.mdmp"
  CRASH_UPDATER_MODE=$1 wine "$2" >"$work/$1.wine.log" 2>&1
  [ -s "$prefix/drive_c/dumps/crash.mdmp" ] && cp "$prefix/drive_c/dumps/crash.mdmp" "$work/$1.mdmp" ||
    { fail "$1: no dump written"; return 1; }
}
caller="OrvaneLumoUpdater.dll!Orvane_Lumo_GetLatestLumoApplication"
ours="invoker::InvokerHelper::runWorkFlow() invoker::runInvoker() wWinMain@16"

# A null function pointer, the program started as C:\PROG\orvanelumoinvoker.EXE.
if crash_case null-call 'C:\PROG\orvanelumoinvoker.EXE'; then
  read_dump "$work/null-call.mdmp" --unproven --symbols "$product" --symbols "$crash/a" \
    >"$work/null-call.frames"
  grep -qE '^#0 +\?\? 0x00000000 \[context\]' "$work/null-call.frames" ||
    fail "null-call: frame 0 is not the null address"
  grep -qE "^#1 +OrvaneLumoUpdater.dll!CallHook $crash_cpp:$(line_of $crash_cpp 'the crash site of "null-call"') \[stack top\]" \
    "$work/null-call.frames" || fail "null-call: frame 1 is not CallHook from the stack top"
  expect_in_order null-call "$work/null-call.frames" OrvaneLumoUpdater.dll!PassOn \
    OrvaneLumoUpdater.dll!NullCall "$caller" $(printf 'orvanelumoinvoker.EXE!%s ' $ours)
fi

# A comparator called by msvcrt's qsort; then the same dump without the library's files.
copy='C:\prog\OrvaneLumoInvoker.exe'  # winedbg's own reader of debug files fails beside the build's
if crash_case qsort "$copy"; then
  read_dump "$work/qsort.mdmp" --unproven --symbols "$product" --symbols "$crash/a" \
    >"$work/qsort.frames"
  grep -qE "^#0 +OrvaneLumoUpdater.dll!Compare $crash_cpp:$(line_of $crash_cpp 'the crash site of "qsort"') \[context\]" \
    "$work/qsort.frames" || fail "qsort: frame 0 is not the comparator"
  grep -qE '^#1 +msvcrt.dll\+0x[0-9a-f]+ ' "$work/qsort.frames" || fail "qsort: frame 1 is not msvcrt's"
  expect_in_order qsort "$work/qsort.frames" OrvaneLumoUpdater.dll!SortWithCrash "$caller" \
    $(printf 'OrvaneLumoInvoker.exe!%s ' $ours)
  read_dump "$work/qsort.mdmp" --unproven --symbols "$product" >"$work/qsort-no-files.frames"
  grep -q "^   OrvaneLumoUpdater.dll: no files of this build" "$work/qsort-no-files.frames" &&
    ! grep -q 'OrvaneLumoUpdater.dll!' "$work/qsort-no-files.frames" ||
    fail "qsort without the library's files: named or not said"
  expect_in_order qsort-no-files "$work/qsort-no-files.frames" OrvaneLumoUpdater.dll+0x \
    $(printf 'OrvaneLumoInvoker.exe!%s ' $ours)
fi

# A run-time function without DWARF (libgcc's _Unwind_Backtrace) between the fault and our frames:
# named from the symbol table of the library's debug file.
if crash_case unwind "$copy"; then
  read_dump "$work/unwind.mdmp" --unproven --symbols "$product" --symbols "$crash/a" \
    >"$work/unwind.frames"
  grep -qE "^#0 +OrvaneLumoUpdater.dll!Trace .*crash_updater.cpp:$(line_of $crash_cpp 'the crash site of "unwind"') \[context\]" \
    "$work/unwind.frames" || fail "unwind: frame 0 is not the callback"
  grep -qE '^#1 +OrvaneLumoUpdater.dll!_Unwind_Backtrace\+0x[0-9a-f]+ \(symbol table\) \[cfi\]' \
    "$work/unwind.frames" || fail "unwind: frame 1 is not _Unwind_Backtrace from the symbol table"
  expect_in_order unwind "$work/unwind.frames" OrvaneLumoUpdater.dll!UnwindWithCrash "$caller" \
    $(printf 'OrvaneLumoInvoker.exe!%s ' $ours)
fi

# The exact build: the dump of build a, the files of build b (same commit, one line more).
if crash_case write "$copy"; then
  a=$(i686-w64-mingw32-objdump -p "$crash/a/OrvaneLumoUpdater.dll" | grep -E 'Time/Date|SizeOfImage')
  b=$(i686-w64-mingw32-objdump -p "$crash/b/OrvaneLumoUpdater.dll" | grep -E 'Time/Date|SizeOfImage')
  [ "$a" = "$b" ] || fail "write: the two builds differ in time stamp or image size (no test of the same key)"
  read_dump "$work/write.mdmp" --unproven --symbols "$product" --symbols "$crash/b" >"$work/write-b.frames"
  grep -qE "^   OrvaneLumoUpdater.dll: files not used.*OrvaneLumoUpdater.dll \(its code at 0x[0-9a-f]+ is not the dump's\)" \
    "$work/write-b.frames" && ! grep -q 'OrvaneLumoUpdater.dll!' "$work/write-b.frames" ||
    fail "write with another build's files: used or not said: $(cat "$work/write-b.frames")"
  expect_in_order write-b "$work/write-b.frames" OrvaneLumoUpdater.dll+0x \
    $(printf 'OrvaneLumoInvoker.exe!%s ' $ours)
  read_dump "$work/write.mdmp" --unproven --symbols "$product" --symbols "$crash/a" >"$work/write-a.frames"
  grep -qE "^#0 +OrvaneLumoUpdater.dll!WriteNull $crash_cpp:$(line_of $crash_cpp 'the crash site of "write"') \[context\]" \
    "$work/write-a.frames" || fail "write with its own build's files: frame 0 is not WriteNull"
  expect_in_order write-a "$work/write-a.frames" OrvaneLumoUpdater.dll!Write "$caller" \
    $(printf 'OrvaneLumoInvoker.exe!%s ' $ours)
fi

# The dump as Windows writes it, with the CodeView record of each module (Wine's has none): the
# write case's dump given the record of build a's library (read from the file), then of build b's.
with_codeview() {  # dump library out: the dump with the library's record in its module entry
  /usr/bin/python3 - "$@" <<'PY'
import struct, sys, pefile
dump, library, out = sys.argv[1:]
data = bytearray(open(dump, "rb").read())
pe = pefile.PE(library)
record = next(pe.__data__[e.struct.PointerToRawData:e.struct.PointerToRawData + e.struct.SizeOfData]
              for e in pe.DIRECTORY_ENTRY_DEBUG if e.struct.Type == 2)
_, _, count, directory = struct.unpack_from("<4sIII", data, 0)
for i in range(count):
    kind, _, rva = struct.unpack_from("<III", data, directory + 12 * i)
    if kind == 4:
        for m in range(struct.unpack_from("<I", data, rva)[0]):
            at = rva + 4 + 108 * m
            name = struct.unpack_from("<I", data, at + 20)[0]
            length = struct.unpack_from("<I", data, name)[0]
            if data[name + 4:name + 4 + length].decode("utf-16-le").endswith("OrvaneLumoUpdater.dll"):
                struct.pack_into("<II", data, at + 76, len(record), len(data))
data += record
open(out, "wb").write(data)
PY
}
if [ -f "$work/write.mdmp" ]; then
  for build in a b; do
    with_codeview "$work/write.mdmp" "$crash/$build/OrvaneLumoUpdater.dll" "$work/write-cv-$build.mdmp" &&
      read_dump "$work/write-cv-$build.mdmp" --symbols "$product" --symbols "$crash/a" \
        >"$work/write-cv-$build.frames" || fail "write, CodeView of $build: no dump or no read"
  done
  grep -q '^   OrvaneLumoUpdater.dll: .*: CodeView GUID and age$' "$work/write-cv-a.frames" &&
    grep -qE '^#0 +OrvaneLumoUpdater.dll!WriteNull ' "$work/write-cv-a.frames" ||
    fail "write, CodeView of a: the files of a not proven by the record: $(cat "$work/write-cv-a.frames")"
  grep -q "its CodeView GUID or age is not the dump's" "$work/write-cv-b.frames" &&
    ! grep -q 'OrvaneLumoUpdater.dll!' "$work/write-cv-b.frames" ||
    fail "write, CodeView of b: the files of a used: $(cat "$work/write-cv-b.frames")"
fi

# Threads by id; an x86-64 dump refused with the reason.
if [ -f "$work/crash.mdmp" ]; then
  tid=$(sed -nE '1s/.* in thread ([0-9]+)$/\1/p' "$work/crash.frames")
  read_dump "$work/crash.mdmp" --unproven --thread "$tid" --symbols "$product" \
    --symbols "$(dirname "$updater")" >"$work/crash.thread.frames"
  grep -qE "^thread $tid .*:$" "$work/crash.thread.frames" &&
    grep -q 'OrvaneLumoInvoker.exe!invoker::runInvoker()' "$work/crash.thread.frames" ||
    fail "--thread $tid: not that thread's frames"
  ! read_dump "$work/crash.mdmp" --thread 999999 >/dev/null || fail "--thread 999999 did not fail"
fi
/usr/bin/python3 -c 'import struct, sys
header = struct.pack("<4sIIIII", b"MDMP", 0xA793, 1, 32, 0, 0) + bytes(8)
stream = struct.pack("<III", 7, 56, 44)
open(sys.argv[1], "wb").write(header + stream + struct.pack("<H", 9) + bytes(54))' "$work/x64.mdmp"
if read_dump "$work/x64.mdmp" >"$work/x64.out" || ! grep -q 'x86-64.*\.pdata/\.xdata' "$work/x64.out"; then
  fail "an x86-64 dump was not refused with the reason: $(cat "$work/x64.out")"
fi

# A hang: the program waits for ever inside get-latest; dumped as it stands, every thread walked.
rm -f "$prefix/drive_c/hung.txt"
CRASH_UPDATER_HUNG='C:\hung.txt' CRASH_UPDATER_MODE=hang wine "$program" >"$work/hang.wine.log" 2>&1 &
hung=$!
for _ in $(seq 600); do  # the library writes its process id once it hangs
  [ -s "$prefix/drive_c/hung.txt" ] && break
  kill -0 $hung 2>/dev/null || break
  sleep 0.1
done
pid=$(tr -dc '0-9' <"$prefix/drive_c/hung.txt" 2>/dev/null)
if [ -z "$pid" ]; then
  fail "hang: the program did not reach its hang"
elif ! wine "$writer" 'C:\dumps\hang.mdmp' "$pid" >/dev/null 2>&1; then
  fail "hang: dump_writer failed"
else
  cp "$prefix/drive_c/dumps/hang.mdmp" "$work/hang.mdmp"
  read_dump "$work/hang.mdmp" --unproven --all-threads --symbols "$product" --symbols "$crash/a" \
    >"$work/hang.frames"
  sed -n '/(the process.s first thread)/,/the walk ends/p' "$work/hang.frames" >"$work/hang.main.frames"
  expect_in_order hang "$work/hang.main.frames" OrvaneLumoUpdater.dll!Hang "$caller" \
    $(printf 'OrvaneLumoInvoker.exe!%s ' $ours)
fi
wine taskkill /f /pid "$pid" >/dev/null 2>&1
wait $hung 2>/dev/null

for case in null-call qsort qsort-no-files unwind write-b write-a write-cv-b hang; do
  [ -f "$work/$case.frames" ] && { echo "check_crash_dump: $case:"; sed 's/^/  /' "$work/$case.frames"; }
done
if [ "$failures" -gt 0 ]; then exit 1; fi
