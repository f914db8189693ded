#!/usr/bin/env bash
# Runs an invoker test program under wine64 in the invoker tests' own prefix, after making that
# prefix's Common Files folder "%ORVANE_TEST_COMMON_FILES%": the shell expands it from the
# environment of the process that asks, so that each test chooses its own folder.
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
      "$runner" --prefix "$prefix" reg add 'HKLM\Software\Microsoft\Windows\CurrentVersion' \
        /v CommonFilesDir /t REG_EXPAND_SZ /d '%ORVANE_TEST_COMMON_FILES%' /f \
        8>&- </dev/null >/dev/null 2>&1 && touch "$stamp"
    fi
  ) 8>"$prefix.invoker-lock"
fi
exec "$runner" --prefix "$prefix" "$@"
