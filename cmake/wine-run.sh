#!/usr/bin/env bash
# Runs a Windows program under wine64. One persistent wineserver per prefix, started once under
# a lock with its output sent away, so that CTest does not wait on Wine's background processes.
set -u
# Usage: wine-run.sh [--prefix DIR] program.exe [args...]
# The build passes --prefix <build folder>/wineprefix; scripts/test removes that folder before each
# run, so every run starts from a fresh prefix. A WINEPREFIX set in the environment wins.
default_prefix="${TMPDIR:-/tmp}/ol-wineprefix-$(id -u)"
if [ "${1:-}" = "--prefix" ]; then default_prefix="$2"; shift 2; fi
WINEPREFIX="${WINEPREFIX:-$default_prefix}"
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
mkdir -p "$WINEPREFIX"
(
  flock 9
  if ! /usr/lib/wine/wineserver64 -p600 9>&- </dev/null >/dev/null 2>&1; then
    : # a server is already running for this prefix
  fi
  if [ ! -e "$WINEPREFIX/.ol-warm" ]; then
    /usr/lib/wine/wine64 cmd /c exit 9>&- </dev/null >/dev/null 2>&1
    touch "$WINEPREFIX/.ol-warm"
  fi
) 9>"$WINEPREFIX.lock"
exec /usr/lib/wine/wine64 "$@"
