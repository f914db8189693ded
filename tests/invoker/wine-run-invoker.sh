#!/usr/bin/env bash
# Runs an invoker test program under Wine in the invoker tests' own prefix, after making that
# prefix's Common Files folder "%ORVANE_TEST_COMMON_FILES%": the shell expands it from the
# environment of the process that asks, so that each test chooses its own folder. It is set in
# both registry views: a 64-bit process reads the 64-bit one, a 32-bit process (the product, the
# win32-tests build) the 32-bit one, whose value is "C:\Program Files (x86)\Common Files" in a
# fresh prefix.
# Usage: wine-run-invoker.sh PREFIX program.exe [args...]
set -u
# Always this prefix: a WINEPREFIX from the environment would otherwise win, and the registry
# change below must never reach a prefix that other programs use.
unset WINEPREFIX
prefix="$1"
shift
runner="$(cd "$(dirname "$0")/../../cmake" && pwd)/wine-run.sh"
stamp="$prefix/.ol-invoker-common-files"
if [ ! -e "$stamp" ]; then
  mkdir -p "$prefix"
  (
    flock 8
    if [ ! -e "$stamp" ]; then
      ok=1
      for view in 64 32; do
        "$runner" --prefix "$prefix" reg add 'HKLM\Software\Microsoft\Windows\CurrentVersion' \
          /v CommonFilesDir /t REG_EXPAND_SZ /d '%ORVANE_TEST_COMMON_FILES%' /reg:$view /f \
          8>&- </dev/null >/dev/null 2>&1 || ok=0
      done
      [ "$ok" = 1 ] && touch "$stamp"
    fi
  ) 8>"$prefix.invoker-lock"
fi
exec "$runner" --prefix "$prefix" "$@"
